# A chest opened through one keeper and closed through the other. The close
# works on what the kernel shows and succeeds or fails as the closing keeper's
# programs do:
# - opened by root, closed by tester: udisks acts on another user's mount,
#   mapping and loop device only with an administrator's password, in a
#   session or not, so the close is refused (the refusal, with what the
#   kernel still shows: the chest stays open) and root closes it.
# - opened by tester, closed by root: root unmounts, closes the mapping under
#   the name the kernel shows (the disk service's luks-UUID) and lets go of
#   the loop device: the chest is closed completely.
# time limit: 300 s
root_file=$(root_chest small.chest 128M)

# Opened by root, closed by tester: with no session, and in the session.
as_root open "$root_file"
expect_status 0
for who in tester-away tester; do
  run_tool "$who" close "$root_file"
  expect_status 1
  expect_out
  expect_err "${REFUSAL[@]:0:2}" \
    "${REFUSAL[2]}; $root_file is still open at $ROOT_MOUNT: run mavo-chest close $root_file"
  expect_open_in_kernel "$root_file" "$ROOT_MOUNT"
done
close_and_check root "$root_file"

# Opened by tester, closed by root.
desk=$(desk_chest)
as_tester open "$desk"
expect_status 0
close_and_check root "$desk"
