# How long a scenario may run. Each scenario says it in a line of its own,
# "# time limit: N s": the seconds it may take in the x86 guest, about three
# times what it takes there beside the rest of ./test, so that a limit stops a
# scenario that hangs and never one that is only slow. A slower guest scales
# every limit by its factor in percent (the armhf guest's is in tests/vm/run).
# Sourced by tests/vm/run, which gives the whole boot the sum of its
# scenarios' limits, and by the guest's main, which ends a scenario that runs
# past its own and says so.

# The limit of one scenario at a scale, in seconds; 600 for a scenario without
# the line.
time_limit_of() { # SCENARIO-FILE PERCENT
  local n
  n=$(sed -n 's/^# time limit: \([0-9][0-9]*\) s$/\1/p' "$1" | head -n1)
  echo $((${n:-600} * $2 / 100))
}
