# The helpers that bench/run and bench/profile share, sourced by both: they
# use the sourcing script's root, bin, work and pids (the processes that its
# exit ends).

# A UDP port that nothing on this machine has bound.
free_port() {
  local port hex
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 30000))
    hex=$(printf '%04X' "$port")
    if ! awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/udp /proc/net/udp6 2>/dev/null | grep -qx "$hex"; then
      echo "$port"
      return 0
    fi
  done
  echo "no free UDP port found" >&2
  return 1
}

stop_pid() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# Starts yox-server in a fresh directory with the sample game mode and the
# extra line given; sets started_pid once the banner is out.
start_server() {
  local name=$1 port=$2 extra=$3 dir="$work/$1"
  mkdir -p "$dir"
  cp -r "$root/examples/." "$dir/"
  {
    echo
    echo "setServerPort($port)"
    echo 'bindToIP("127.0.0.1")'
    echo 'announce(false)'
    if [ -n "$extra" ]; then echo "$extra"; fi
  } >>"$dir/Main.lua"
  (cd "$dir" && exec "$bin/yox-server" >"$dir/console.log" 2>&1) &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1 100); do
    if grep -q 'Started\.' "$dir/console.log" 2>/dev/null; then
      started_pid=$pid
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "yox-server ($name) did not start; its console:" >&2
  cat "$dir/console.log" >&2
  return 1
}
