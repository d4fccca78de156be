# Debian gives ordinary users a search path without /usr/sbin and /sbin, where
# cryptsetup, losetup and mkfs.btrfs live, and root keeps that path after `su`
# without "-". Root with the user's path makes, opens, lists, enters and closes
# a chest all the same. (The desktop scenarios run tester with that path too.)
# time limit: 400 s
f=$CHESTS/path.chest
mount=/run/media/root/mavo
export RUN_PATH=$USER_PATH SUDO_AS=

rm -f "$f"
as_root make "$f" --size 128M
expect_status 0
expect_made_out "$f" "128 MB"
check "$WHAT: the chest is a LUKS2 volume" cryptsetup isLuks --type luks2 "$f"
# Root acting for no one makes root's own file.
check "$WHAT: the chest is root:root's, mode 0600" test "$(stat -c %U:%G:%a "$f")" = root:root:600
expect_nothing_attached

as_root open "$f"
expect_opened_at "$f" "$mount"
expect_open_in_kernel "$f" "$mount"
as_root status
expect_status 0
read -r loop dm _ <<<"$(kernel_record "$f")"
expect_listed "$f" "$loop" "$dm" "$mount"
as_root close "$f"
expect_status 0
expect_out "closed. $f is one file again."
expect_nothing_attached

LEDGER=ok as_root enter "$f"
expect_status 0
expect_out "mavo saw $mount" "closed. $f is one file again."
expect_err
expect_nothing_attached
rm -f "$f"
