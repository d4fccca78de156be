# The desktop user where the disk service will not serve: make and open end
# before any passphrase is asked for and before anything is written. With
# udisks2 stopped and masked, tester in the session is told in one line that
# the service is not running; with the service back but no session at all
# (tester-away, as over ssh or from a script), polkit would want a password,
# and the three-line refusal comes at once. The passphrase file named here
# does not exist, so a run that asked for the passphrase would say that
# instead. How long each refusal took is remarked.
# time limit: 300 s
NOT_RUNNING="no — the desktop's disk service (udisks2) is not running here, so I cannot open chests as you; run me as root (sudo mavo-chest …) or start the service"
new=/home/tester/early.chest
old=$(fixture_chest early-open.chest)
rm -f "$new"

restore_service() {
  systemctl unmask udisks2.service >/dev/null 2>&1
  systemctl start udisks2.service >/dev/null 2>&1
}
trap restore_service EXIT

# Runs the tool as run_tool does; MS is how long the run took, in
# milliseconds, as seen from here.
timed() { # USER ARG...
  local t0 t1
  t0=$(date +%s%N)
  run_tool "$@"
  t1=$(date +%s%N)
  MS=$(((t1 - t0) / 1000000))
}

# Refused before anything: nothing on standard output, no file, nothing
# attached.
refused_at_once() { # LINE...
  expect_status 1
  expect_out
  expect_err "$@"
  check "$WHAT: no chest file was made" test ! -e "$new"
  expect_nothing_attached
}

# tester's jobs go through the session's agent, which looks for work every
# 0.1 s: the time of a status run there shows what that hand-over costs.
session_begin
timed tester status
expect_status 0
remark "for scale: mavo-chest status in tester's session took $MS ms, the agent's hand-over included"

systemctl mask --now udisks2.service >/dev/null 2>&1
check "udisks2 is stopped and masked" \
  bash -c '! systemctl is-active -q udisks2.service && [ "$(systemctl is-enabled udisks2.service)" = masked ]'

PASSFILE=/nonexistent/pass timed tester make "$new" --size 128M
refused_at_once "$NOT_RUNNING"
remark "make in tester's session with udisks2 masked was refused after $MS ms"

PASSFILE=/nonexistent/pass timed tester open "$old"
refused_at_once "$NOT_RUNNING"
remark "open in tester's session with udisks2 masked was refused after $MS ms"

restore_service
check "udisks2 runs again" systemctl is-active -q udisks2.service

session_end
timed tester-away status
expect_status 0
remark "for scale: mavo-chest status as tester without a session took $MS ms"

PASSFILE=/nonexistent/pass timed tester-away make "$new" --size 128M
refused_at_once "${REFUSAL[@]}"
remark "make as tester without a session was refused after $MS ms"

PASSFILE=/nonexistent/pass timed tester-away open "$old"
refused_at_once "${REFUSAL[@]}"
remark "open as tester without a session was refused after $MS ms"
