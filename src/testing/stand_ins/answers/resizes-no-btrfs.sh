# shellcheck shell=sh
# The disk service resizes no btrfs at all, as Debian 12's does: gdbus fails
# as it does then.
echo "Error: GDBus.Error:org.gtk.GDBus.UnmappedGError.Quark._g_2dbd_2dfs_2derror_2dquark.Code6: (null) filesystem 'btrfs' is not supported." >&2
exit 1
