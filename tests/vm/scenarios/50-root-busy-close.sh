# A close while a process has its working directory in the chest fails and
# says why; once the process is gone a later close succeeds and says so.
# time limit: 300 s
f=$(root_chest small.chest 128M)

as_root open "$f"
expect_status 0
setpriv --reuid=tester --regid=tester --init-groups \
  bash -c 'cd "$1" && exec sleep 600' _ "$ROOT_MOUNT" &
busy=$!
echo "$busy" >>"$RUNDIR/pids"
check "the busy process works in the vault" wait_until 300 runs_as "$busy" sleep "$ROOT_MOUNT"

as_root close "$f"
expect_status 1
expect_out
expect_err_matches "^no — umount: .*busy"
check "the busy close names the process that works in the vault" \
  grep -qF "in use: sleep (pid $busy) works in it" "$T/err"
remark "a busy close said: $(cat "$T/err")"
check "the chest is still mounted after the failed close" grep -q " $ROOT_MOUNT btrfs " /proc/self/mounts
remark "after the busy close the kernel shows: $(kernel_view | tr '\n' ' ')"

kill "$busy"
wait "$busy" 2>/dev/null

close_and_check root "$f"

as_root open "$f"
expect_status 0
expect_open_in_kernel "$f" "$ROOT_MOUNT"
as_root close "$f"
expect_status 0
expect_nothing_attached
