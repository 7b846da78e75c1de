#!/bin/bash
# The example's class checked on a Slurm cluster, one shard for each task of
# a job array. From the kit's folder (or with KIT naming it):
#   mkdir -p shards && sbatch --wait exercises/soma/check.sbatch
#   ./kit check --merge shards
# EXERCISE names the exercise (default soma): its cases,
# exercises/EXERCISE/EXERCISE.tests, and its class, exercises/EXERCISE/submissions.
# Arguments after the script's name go to ./kit check (limits, for example).
#SBATCH --job-name=kit-check
#SBATCH --array=0-3
#SBATCH --output=shards/%a.log
set -eu
kit=${KIT:-.}
exercise=${EXERCISE:-soma}
# --shard / takes the shard's index and count from the array's task.
"$kit/kit" check --class --shard / --results "shards/$SLURM_ARRAY_TASK_ID.json" "$@" \
  "$kit/exercises/$exercise/$exercise.tests" "$kit/exercises/$exercise/submissions"
