# shellcheck shell=sh
# The disk service answers, with its version.
echo "(<'2.9.4'>,)"
