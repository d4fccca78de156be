# shellcheck shell=sh
# The disk service's unit is masked: gdbus fails as it does then.
echo 'Error: GDBus.Error:org.freedesktop.systemd1.UnitMasked: Unit udisks2.service is masked.' >&2
exit 1
