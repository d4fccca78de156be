# Ctrl-C typed on the tool's own terminal, where the kernel sends SIGINT to
# the whole foreground process group: the tool and the program it runs
# alike. A first Ctrl-C during cryptsetup open makes the open undo itself;
# Ctrl-C typed again and again all through that undo, and all through a
# close, must not cut a single step of the way back short. Afterwards the
# kernel shows nothing, and the lines say so.
# time limit: 300 s

PTY=$RUNDIR/pty
wait_for() { # SECONDS COMMAND...: until the command holds (or the terminal ended)
  local i
  for i in $(seq $(($1 * 20))); do
    "${@:2}" && return 0
    if ! kill -0 "$PID" 2>/dev/null; then
      echo "the terminal ended after $i tries"
      return 1
    fi
    sleep 0.05
  done
  echo "still not so after $1 s"
  ps -eo pid,pgid,stat,comm,args | grep -E 'mavo|crypt|script' | grep -v grep
  return 1
}
say_rc() { [ -s "$PTY/rc" ]; }
# Processes found by reading /proc with the shell's own builtins: quick
# under emulation, where every program started takes a while.
tool_pid() { # the pid of the running mavo-chest, if any
  local p c
  for p in /proc/[0-9]*; do
    read -r c 2>/dev/null <"$p/comm" || continue
    [ "$c" = mavo-chest ] && echo "${p#/proc/}" && return 0
  done
  return 1
}
# The tool holds SIGINT (it keeps it blocked) from the start of a command.
holds_int() {
  local pid line mask=
  pid=$(tool_pid) || return 1
  while read -r line; do
    case $line in SigBlk:*) mask=${line#SigBlk:} ;; esac
  done <"/proc/$pid/status"
  mask=${mask//[[:space:]]/}
  [ -n "$mask" ] && (((0x$mask >> 1) & 1))
}
unlocking() { # cryptsetup open runs
  local p c args
  for p in /proc/[0-9]*; do
    read -r c 2>/dev/null <"$p/comm" || continue
    [ "$c" = cryptsetup ] || continue
    mapfile -d '' -t args 2>/dev/null <"$p/cmdline" || continue
    case " ${args[*]} " in *"cryptsetup open "*) return 0 ;; esac
  done
  return 1
}

# A terminal that has gone away takes no more keys, and must not end the
# scenario with SIGPIPE.
ctrl_c() { (trap '' PIPE && printf '\003' >&7) 2>/dev/null; }

# Starts the tool on a pseudo-terminal of its own (script(1) holds the other
# end and passes on what is written to the fifo as typed keys). A shell that
# only catches SIGINT waits for it and writes its exit status; the tool's
# streams go to files.
start_on_terminal() { # ARG...
  rm -rf "$PTY"
  mkdir -p "$PTY"
  mkfifo "$PTY/keys"
  tool_command root
  local inner
  inner="trap : INT; $(printf '%q ' "${CMD[@]}" "$@") >$PTY/out 2>$PTY/err; echo \$? >$PTY/rc"
  # A job started with & from a shell without job control has SIGINT and
  # SIGQUIT ignored, and a shell cannot trap what it was started ignoring:
  # the terminal's programs start with them at their default.
  env --default-signal=INT,QUIT script -qfec "bash -c $(printf '%q' "$inner")" /dev/null \
    <"$PTY/keys" >/dev/null 2>&1 &
  PID=$!
  echo "$PID" >>"$RUNDIR/pids"
  exec 7>"$PTY/keys"
  WHAT="mavo-chest $* (as root, on a terminal)"
  RUN_STARTED=$(date +%s)
}

# Types Ctrl-C every twentieth of a second until the tool has ended; says
# how many went in.
keep_typing_ctrl_c() {
  local i
  for i in $(seq 2400); do
    say_rc && break
    ctrl_c
    sleep 0.05
  done
  remark "$WHAT: Ctrl-C typed $i times until it ended"
}

finish_on_terminal() {
  local i
  for i in $(seq 600); do
    say_rc && break
    sleep 0.2
  done
  exec 7>&-
  wait "$PID" 2>/dev/null
  cp "$PTY/out" "$T/out"
  cp "$PTY/err" "$T/err"
  RC=$(cat "$PTY/rc" 2>/dev/null || echo 125)
  log_run
}

f=$(root_chest small.chest 128M)

# open: the first Ctrl-C while cryptsetup derives the key (seconds under
# emulation, with the tool's own key derivation), then Ctrl-C throughout the
# undo.
start_on_terminal open "$f"
check "$WHAT: holds SIGINT once it begins" wait_for 120 holds_int
check "$WHAT: runs cryptsetup open" wait_for 120 unlocking
ctrl_c
remark "Ctrl-C typed while cryptsetup open ran"
keep_typing_ctrl_c
finish_on_terminal
WHAT="$WHAT, Ctrl-C during cryptsetup open and all through the undo"
expect_status 130
expect_out
expect_err "no — interrupted; nothing was opened"
expect_nothing_attached

# close: Ctrl-C all through it, from the moment the tool holds SIGINT.
as_root open "$f"
expect_opened_at "$f" "$ROOT_MOUNT"
start_on_terminal close "$f"
check "$WHAT: holds SIGINT once it begins" wait_for 120 holds_int
keep_typing_ctrl_c
finish_on_terminal
WHAT="$WHAT, Ctrl-C all through"
expect_status 130
expect_out "closed. $f is one file again."
expect_err
expect_nothing_attached
