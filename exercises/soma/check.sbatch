#!/bin/bash
# The example's class checked on a Slurm cluster, one shard for each task of
# a job array. From the kit's folder (or with KIT naming it):
#   mkdir -p shards && sbatch --wait exercises/soma/check.sbatch
#   ./kit check --merge shards
# Arguments after the script's name go to ./kit check (limits, for example).
#SBATCH --job-name=soma-check
#SBATCH --array=0-3
#SBATCH --output=shards/%a.log
set -eu
kit=${KIT:-.}
# --shard / takes the shard's index and count from the array's task.
"$kit/kit" check --class --shard / --results "shards/$SLURM_ARRAY_TASK_ID.json" "$@" \
  "$kit/exercises/soma/soma.tests" "$kit/exercises/soma/submissions"
