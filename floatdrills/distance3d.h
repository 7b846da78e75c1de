// The distance between two points of space, in single precision.
#pragma once

// A point: its three coordinates, one directly after the other.
struct point {
  float first;
  float second;
  float third;
};
static_assert(sizeof(point) == 12);

// The Euclidean distance from subtrahend to minuend, each step rounded to
// single precision before the next uses it. Reads the six coordinates and
// nothing else; either address may be the other.
extern "C" float distance3d(const point* minuend, const point* subtrahend);
