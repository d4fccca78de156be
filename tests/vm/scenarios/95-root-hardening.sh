# What root's open gives a chest made elsewhere: no set-user-id programs and
# no device nodes take effect; a second chest gets a mount point of its own
# beside the first; and enter under sudo runs mavo as the owner, so what it
# writes belongs to the owner.
# time limit: 300 s
mount2=/run/media/tester/mavo1

# A copy of the shell, set-user-id root, and a device node anyone may open.
# Mounted plainly, as here, the shell gives tester root: the control for the
# checks on root's own mount below.
plant() { # DIR
  cp /bin/bash "$1/rootshell" && chown 0:0 "$1/rootshell" && chmod 4755 "$1/rootshell" &&
    mknod -m 0666 "$1/zero" c 1 5 || return 1
  check "a set-user-id root shell gives tester root on a plain mount (control)" \
    test "$(run_as_tester "$1/rootshell" -p -c 'id -u')" = 0
}
a=$(fixture_chest planted.chest plant)
b=$(fixture_chest second.chest)

device_refused() { ! run_as_tester head -c 1 "$1" >/dev/null 2>&1; }

as_root open "$a"
expect_opened_at "$a" "$ROOT_MOUNT"
expect_err
check "root mounts the chest nosuid,nodev" mounted_with "$ROOT_MOUNT" nosuid nodev
check "the set-user-id shell in the chest gives tester no root" \
  test "$(run_as_tester "$ROOT_MOUNT/rootshell" -p -c 'id -u')" = "$TESTER_UID"
check "the device node in the chest cannot be opened" device_refused "$ROOT_MOUNT/zero"

as_root open "$b"
expect_opened_at "$b" "$mount2"
expect_err
expect_open_in_kernel "$a" "$ROOT_MOUNT"
expect_open_in_kernel "$b" "$mount2"
check "the first chest is still reachable at $ROOT_MOUNT" test -x "$ROOT_MOUNT/rootshell"
check "the second chest is mounted nosuid,nodev" mounted_with "$mount2" nosuid nodev

as_root close "$a"
expect_status 0
expect_out "closed. $a is one file again."
as_root close "$b"
expect_status 0
expect_out "closed. $b is one file again."
expect_nothing_attached

# SUDO_UID=1000, as sudo sets it for tester.
LEDGER=ok SUDO_AS=$TESTER_UID as_root enter "$b"
expect_status 0
expect_out "mavo saw $ROOT_MOUNT" "closed. $b is one file again."
expect_err
expect_nothing_attached
as_root open "$b"
expect_status 0
check "what mavo wrote under sudo belongs to tester" \
  test "$(stat -c %u:%g "$ROOT_MOUNT/entered")" = "$TESTER_UID:$TESTER_UID"
as_root close "$b"
expect_status 0
expect_nothing_attached
rm -f "$a" "$b"
