#!/bin/bash
# Gradescope runs this once, as root, when it builds the autograder's image
# (Ubuntu), from the autograder's folder, /autograder/source, which holds what
# the autograder's zip held: this file, run_autograder, the kit (kit/) and
# the exercise's cases (EXERCISE.tests/, as run_autograder names them). It
# installs the Debian packages that the kit needs and builds the kit's
# libraries: `./kit check --help` does both on a machine that lacks them.
set -euo pipefail
source_dir=${AUTOGRADER_SOURCE:-/autograder/source}
apt-get update -qq
# The kit reads the points file with Python's tomllib (3.11 and later):
# choose Ubuntu 24.04 as the autograder's base image.
apt-get install -y -qq python3 >/dev/null
if ! python3 -c 'import tomllib' 2>/dev/null; then
  echo "setup.sh: the kit needs Python 3.11 or later (Ubuntu 24.04 as the base image)" >&2
  exit 1
fi
"$source_dir/kit/kit" check --help >/dev/null
