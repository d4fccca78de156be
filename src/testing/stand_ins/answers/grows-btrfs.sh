# shellcheck shell=sh
# The disk service grows a mounted btrfs.
echo "((true, uint64 22, ''),)"
