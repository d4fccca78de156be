# The loop driver is a module that is not loaded, and the modules of the
# running kernel are gone from disk (as after an update without a restart):
# make and open say so before asking for anything. Then the same for the
# device-mapper. Runs first in the boot,
# before anything has loaded the loop module.
# time limit: 300 s
release=$(uname -r)
stand_in=6.1.0-99-amd64

if grep -q '^loop ' /proc/modules; then
  # Something loaded it already; with no device attached it can go again, and
  # /dev/loop-control is made again as at boot, from the kernel's list of
  # static device nodes.
  remark "the loop module was loaded at boot: $(grep '^loop ' /proc/modules)"
  losetup -D
  rmmod loop
  systemd-tmpfiles --prefix=/dev --create --boot
fi
check "the loop driver is a module and is not loaded" \
  bash -c '! grep -q "^loop " /proc/modules && ! grep -Eq "^ *[0-9]+ loop$" /proc/devices && [ -e /dev/loop-control ]'

mv "/lib/modules/$release" "/lib/modules/$stand_in"
restore() { [ -d "/lib/modules/$stand_in" ] && mv "/lib/modules/$stand_in" "/lib/modules/$release"; }
trap restore EXIT

message=("no — the loop driver is not in the running kernel, so a file cannot be mapped as a volume."
  "This machine is running $release and the modules on disk are for $stand_in: it was updated and has not been restarted since, and every driver that was not"
  "already loaded is gone until it is. Restarting puts them back")

as_root make "$CHESTS/ready.chest" --size 128M
expect_status 1
expect_out
expect_err "${message[@]}"
check "$WHAT: no file was made" test ! -e "$CHESTS/ready.chest"

as_root open "$CHESTS/none.chest"
expect_status 1
expect_out
expect_err "${message[@]}"

as_tester open /home/tester/none.chest
expect_status 1
expect_out
expect_err "${message[@]}"

check "nothing loaded the loop driver meanwhile" bash -c '! grep -q "^loop " /proc/modules'
restore

# The same for the device-mapper, which unlocks a chest: with the loop driver
# there and the device-mapper not loaded, and the modules on disk again for
# another release, make and open stop before they ask for anything.
modprobe loop
for module in dm_crypt dm_mod; do
  if grep -q "^$module " /proc/modules; then
    remark "$module was loaded at boot: $(grep "^$module " /proc/modules)"
    rmmod "$module" || true
  fi
done
if grep -q ' device-mapper$' /proc/misc; then
  remark "the device-mapper stays in the running kernel (built in, or in use): its refusal is not shown here"
else
  mv "/lib/modules/$release" "/lib/modules/$stand_in"
  message=("no — the device-mapper is not in the running kernel, so a chest cannot be unlocked."
    "This machine is running $release and the modules on disk are for $stand_in: it was updated and has not been restarted since, and every driver that was not"
    "already loaded is gone until it is. Restarting puts them back")
  as_root make "$CHESTS/ready.chest" --size 128M
  expect_status 1
  expect_out
  expect_err "${message[@]}"
  check "$WHAT: no file was made" test ! -e "$CHESTS/ready.chest"
  as_tester open /home/tester/none.chest
  expect_status 1
  expect_out
  expect_err "${message[@]}"
  check "nothing loaded the device-mapper meanwhile" bash -c '! grep -q " device-mapper$" /proc/misc'
  restore
fi
trap - EXIT
# Back to the state of the boot, for the scenarios that follow: the drivers
# loaded, and the device nodes that load them on first use made again.
systemd-tmpfiles --prefix=/dev --create --boot
modprobe -a loop dm_mod dm_crypt
