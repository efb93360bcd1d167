#!/usr/bin/env bash
# CPU time and wake-ups of whole consoles beside the stand-in BBS, two
# binaries side by side in one run (each over a BBS tree of its own, 43
# nodes, node_rate and screen_rate 100 ms, in tmux at 80 x 25):
#
#   bench/console_cost.sh [--large] SECONDS PACE BBS_SIM NAME=TARN [NAME=TARN ...]
#
# PACE is the stand-in's tick in seconds (one event per tick; 1000000: an
# idle BBS, 0.05: about 20 events a second). For each console it prints the
# share of one core used (user + system time from /proc, as getrusage of the
# process would give it) and the voluntary context switches of all its
# threads per second (its wake-ups). TARN may carry arguments
# (htop="htop -d 10" measures htop beside the consoles, for scale).
#
# --large: a large BBS, 100,000 users (the stand-in's, then copies of them
# under names of their own, none inside another, all of whom call) and
# 20,000 calls kept, the database full from the start.
set -euo pipefail

large=0
if [[ ${1:-} == --large ]]; then
  large=1
  shift
fi
seconds=$1
pace=$2
sim=$3
shift 3

declare -a names=() trees=() sims=() sessions=()
cleanup() {
  local i
  for i in "${!trees[@]}"; do
    tmux kill-session -t "${sessions[$i]}" 2>/dev/null || true
    kill -TERM "${sims[$i]}" 2>/dev/null || true
  done
  for i in "${!trees[@]}"; do
    wait "${sims[$i]}" 2>/dev/null || true
    rm -rf "${trees[$i]}"
  done
}
trap cleanup EXIT

# user+system clock ticks and voluntary switches of all threads of a process
sample() {
  local pid=$1 ticks switches=0 t
  ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  for t in /proc/"$pid"/task/*/status; do
    switches=$((switches + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t")))
  done
  echo "$ticks $switches"
}

i=0
for pair in "$@"; do
  name=${pair%%=*}
  tarn=${pair#*=}
  tree=$(mktemp -d "${TMPDIR:-/tmp}/tarn-cost.XXXXXX")
  "$sim" init "$tree" --nodes 43 >/dev/null
  # node_rate and screen_rate 100 ms (lines after their comments 4 and 5)
  sed -i -e '/^# 4\./{n;s/.*/100/}' -e '/^# 5\./{n;s/.*/100/}' "$tree/tarn.cfg"
  if [[ $large == 1 ]]; then
    sed -i -e '/^# 6\./{n;s/.*/20000/}' "$tree/tarn.cfg"
    python3 - "$tree" <<'PY'
import sys
tree = sys.argv[1]
path = tree + "/bbs/data/bbbsuser.dat"
users = open(path, "rb").read()
own = [users[i:i + 273] for i in range(0, len(users) - 272, 273)]
out = bytearray(b"".join(own))
for i in range(100000 - len(own)):
    rec = bytearray(own[1 + i % (len(own) - 1)])
    name = b"MEMBER %06d" % i
    rec[0:46] = name + bytes(46 - len(name))
    rec[142] = 0  # active: the stand-in lets every active user call
    out += rec
open(path, "wb").write(out)
db = bytearray()
for i in range(20000):
    rec = bytearray(125)
    name = b"CALLER %d" % i
    rec[0:len(name)] = name
    rec[120] = 1 + i % 8
    rec[121:125] = (28800).to_bytes(4, "little")
    db += rec
open(tree + "/tarnlcu.dat", "wb").write(db)
PY
  fi
  "$sim" run "$tree" --pace "$pace" --seed 7 >"$tree/bbs-sim.log" 2>&1 &
  sims[$i]=$!
  names[$i]=$name
  trees[$i]=$tree
  sessions[$i]="tarn-cost-$$-$i"
  tmux new-session -d -s "${sessions[$i]}" -x 80 -y 25 \
    "cd '$tree' && COMSPEC=/bin/sh TERM=xterm exec $tarn"
  i=$((i + 1))
done

sleep 5  # nodes up, first scans done
declare -a pids=() before=()
for i in "${!trees[@]}"; do
  pids[$i]=$(tmux list-panes -t "${sessions[$i]}" -F '#{pane_pid}')
  before[$i]=$(sample "${pids[$i]}")
done
sleep "$seconds"
hz=$(getconf CLK_TCK)
printf '%-10s %8s %12s\n' console "cpu_%" "wakeups/s"
for i in "${!trees[@]}"; do
  read -r t0 s0 <<<"${before[$i]}"
  read -r t1 s1 <<<"$(sample "${pids[$i]}")"
  awk -v n="${names[$i]}" -v dt=$((t1 - t0)) -v ds=$((s1 - s0)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "%-10s %8.3f %12.1f\n", n, 100 * dt / hz / s, ds / s }'
done
