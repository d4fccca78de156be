# A chest opened through one keeper and closed through the other. The close
# works on what the kernel shows and succeeds or fails as the closing keeper's
# programs do:
# - opened by root, closed by tester: udisks acts on another user's mount,
#   mapping and loop device only with an administrator's password, in a
#   session or not, so the close is refused (the refusal, and the chest stays
#   open) and root closes it.
# - opened by tester, closed by root: umount succeeds, but root's
#   `cryptsetup close mavo-loopN` does not find the disk service's luks-UUID
#   mapping, so the close reports cryptsetup's failure and the chest is left
#   unlocked and unmounted on its loop device. A close by tester then locks it
#   and lets go of the loop device, reporting that it was not mounted.
root_file=$(root_chest small.chest 128M)
desk=/home/tester/desk.chest
refusal=("no — this is not an active local session, so the disk service will not do it without a password."
  "Run it from the terminal on your own desktop, where it needs neither sudo nor a password —"
  "or, from a remote session, as root.")

# Opened by root, closed by tester: with no session, and in the session.
as_root open "$root_file"
expect_status 0
for who in tester-away tester; do
  run_tool "$who" close "$root_file"
  expect_status 1
  expect_out
  expect_err "${refusal[@]}"
  expect_open_in_kernel "$root_file" "$ROOT_MOUNT"
done
as_root close "$root_file"
expect_status 0
expect_out "closed. $root_file is one file again."
expect_err
expect_nothing_attached

# Opened by tester, closed by root.
if [ ! -f "$desk" ]; then
  as_tester make "$desk" --size 128M
  [ "$RC" -eq 0 ] || report 1 "making $desk for this scenario" "$(cat "$T/err")"
fi
as_tester open "$desk"
expect_status 0
read -r loop dm _ <<<"$(kernel_record "$desk")"
as_root close "$desk"
expect_status 1
expect_out
expect_err "no — cryptsetup: Device mavo-${loop#/dev/} is not active."
check "$WHAT: the chest is no longer mounted" bash -c "! grep -q ' $USER_MOUNT ' /proc/self/mounts"
check "$WHAT: the disk service's mapping is still there" bash -c "dmsetup ls | grep -q '^luks-'"
remark "after root's close the kernel shows: $(kernel_view | tr '\n' ' ')"
as_root status
expect_status 0
expect_out "$desk" "  $loop -> $dm at not mounted"

as_tester close "$desk"
expect_status 1
expect_out
expect_err_matches "^no — udisksctl: .*$dm.*not mounted"
remark "tester's close of the unmounted chest said: $(cat "$T/err")"
expect_nothing_attached
