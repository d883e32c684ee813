# The links sections of bench/run, which sources this file: every case goes
# through yox-link, the project's link emulator (down is server to client),
# and reads its RESULT lines. Uses bench/run's helpers and variables.

link_stats() { awk -f "$root/bench/linkstats.awk" "$@"; }

# wait_line FILE PATTERN SECONDS: until a line of FILE matches; status 1 when
# the time ran out first.
wait_line() {
  local _
  for _ in $(seq 1 $(($3 * 20))); do
    if grep -q -- "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

# start_link NAME SERVER_PORT [OPTION...]: yox-link in front of the server's
# port; sets link_port and link_pid once it listens. Its log: $work/NAME.link.
start_link() {
  local name=$1 server=$2
  shift 2
  link_port=$(free_port)
  "$bin/yox-link" "$link_port" "$server" "$@" >"$work/$name.link" 2>&1 &
  link_pid=$!
  pids+=("$link_pid")
  if ! wait_line "$work/$name.link" '^yox-link: listening' 5; then
    echo "$name: yox-link did not start (see $work/$name.link)" >>"$work/warnings"
    return 1
  fi
}

# Ends yox-link, which prints its RESULT lines as it goes.
stop_link() {
  stop_pid "$link_pid"
  wait "$link_pid" 2>/dev/null || true
}

# link_value NAME DIR KEY: a figure of the RESULT line of that direction, or
# "-".
link_value() {
  if [ ! -s "$work/$1.link" ]; then echo -; return; fi
  link_stats -v what=result -v with="dir=$2" -v key="$3" "$work/$1.link"
}

# rss_kb PID: resident memory, 0 once the process is gone.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

### Full-world join over thin links

# Each case: rate (bytes/s, both ways), delay each way (ms), queue (bytes,
# both ways), random loss each way (%), the factor of the bound.
link_join_cases=(
  "125000 50 32768 0 1.5"
  "625000 25 65536 0 1.5"
  "2500000 10 262144 0 1.5"
  "625000 25 65536 2 2"
)
link_joins=3
link_joins_done=0

# link_join CASE N [OPTION...]: one join through a yox-link of its own, so
# that its bytes are its own; appends "MS BYTES_DOWN DATAGRAMS_DOWN
# DROPPED_AT_QUEUE LOST" to $work/linkjoin-CASE (MS "-" when the join
# failed).
link_join() {
  local case=$1 name="linkjoin-$1-$2"
  shift 2
  start_link "$name" "$join_port" "$@" || return 0
  local result ms _
  result=$(timeout 60 "$bin/yox-joinbench" 127.0.0.1 "$link_port" 1 2>&1 | tee "$work/$name.joinbench" | grep '^RESULT ' || true)
  ms=$(echo "$result" | tr ' ' '\n' | sed -n 's/^p50_ms=//p')
  link_joins_done=$((link_joins_done + 1))
  # The leave must reach the server through this link, or the next download
  # would carry a player that is not there.
  for _ in $(seq 1 100); do
    if [ "$(grep -c '\[LEAVE\]' "$work/linkjoin/console.log")" -ge "$link_joins_done" ]; then break; fi
    sleep 0.1
  done
  stop_link
  echo "${ms:--} $(link_value "$name" down bytes_in) $(link_value "$name" down datagrams_in)" \
    "$(link_value "$name" down dropped_queue) $(link_value "$name" down lost)" >>"$work/linkjoin-$case"
}

# Case 0 is the loss-free loopback through a link that shapes nothing.
links_join_measure() {
  join_port=$(free_port)
  echo "Links: $link_joins full-world joins over a loss-free loopback and over each of ${#link_join_cases[@]} links ..."
  start_server linkjoin "$join_port" "$(cat "$root/bench/fullworld.lua")" || return 0
  local n c rate delay queue loss factor
  for n in $(seq 1 "$link_joins"); do link_join 0 "$n"; done
  for c in "${!link_join_cases[@]}"; do
    read -r rate delay queue loss factor <<<"${link_join_cases[$c]}"
    for n in $(seq 1 "$link_joins"); do
      link_join $((c + 1)) "$n" --rate-down "$rate" --rate-up "$rate" --delay-down "$delay" --delay-up "$delay" \
        --queue-down "$queue" --queue-up "$queue" --loss-down "$loss" --loss-up "$loss"
    done
  done
  stop_pid "$started_pid"
}

# joins_median CASE COLUMN: the median of that column over the case's joins.
joins_median() {
  local f="$work/linkjoin-$1"
  if [ ! -s "$f" ]; then echo -; return; fi
  awk -v c="$2" '$c != "-" { print $c }' "$f" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'
}
# dropped_share: from lines "SENT DROPPED LOST", the datagrams dropped at the
# queue as % of those sent that random loss left.
dropped_share() {
  awk '$1 != "-" { sent += $1 - $3; dropped += $2 } END { if (sent > 0) printf "%.2f", 100 * dropped / sent; else print "-" }'
}
# joins_dropped CASE: that share over the case's joins, down.
joins_dropped() {
  local f="$work/linkjoin-$1"
  if [ ! -s "$f" ]; then echo -; return; fi
  awk '{ print $3, $4, $5 }' "$f" | dropped_share
}

links_join_rows() {
  local base c rate delay queue loss factor ms bound bytes r
  base=$(joins_median 0 2)
  echo "full-world join through yox-link (median of $link_joins; bound: factor x (loopback's bytes / rate + 3 round trips))"
  row "loopback: join (ms)" "$(joins_median 0 1)" "-" "-" "-" "-"
  row "loopback: bytes sent down" "$base" "-" "-" "-" "-"
  for c in "${!link_join_cases[@]}"; do
    read -r rate delay queue loss factor <<<"${link_join_cases[$c]}"
    echo "$(awk -v r="$rate" 'BEGIN { print r * 8 / 1e6 }') Mbit/s, $((2 * delay)) ms round trip, $((queue / 1024)) KB queue, $loss % loss each way, factor $factor"
    ms=$(joins_median $((c + 1)) 1)
    bound=$(awk -v b="$base" -v r="$rate" -v d="$delay" -v f="$factor" \
      'BEGIN { if (b == "-") print "-"; else printf "%.0f", f * (1000 * b / r + 3 * 2 * d) }')
    row "  join (ms)" "$ms" "-" "-" "<= $bound" "$(at_most "$ms" "$bound")"
    r=$(joins_dropped $((c + 1)))
    row "  datagrams dropped at the queue (%)" "$r" "-" "-" "<= 2" "$(at_most "$r" 2)"
    bytes=$(joins_median $((c + 1)) 2)
    r=$(ratio "$bytes" "$base")
    row "  bytes sent down (ratio: to loopback)" "$bytes" "-" "$r" "ratio <= 1.15" "$(at_most "$r" 1.15)"
  done
}

### The slow client

# refload's windows: inside every connection's first minute and past it.
# The second ends after the slow client's last phase (which ends about 92 s
# after refload starts): until then every relay it gets is a fresh one, and
# not only the backlog of a relay that queued them.
slow_rate=30
slow_seconds=35
slow_warmup=5
slow_after_at=65
# The slow client's phases from its spawn: to the end of its connection's
# first minute, and 30 s past it.
slow_first=59
slow_after=30
slow_link=(--rate-down 60000 --queue-down 32768 --delay-down 25 --delay-up 25)
slow_counts=(40 60)

# slow_client MODE LOG: the slow client through the link at link_port,
# joined and spawned at the origin, amid refload's grid. MODE refclient: the
# library's client, with a "foot" line (printed "sent foot 1") to mark each
# phase; MODE ages: yox-client timing the relays from 5 s after its spawn.
slow_client() {
  local mode=$1 log=$2 fifo="$2.in" client
  mkfifo "$fifo"
  if [ "$mode" = refclient ]; then
    "$reference/refclient" 127.0.0.1 "$link_port" <"$fifo" >"$log" 2>&1 &
  else
    "$bin/yox-client" <"$fifo" >"$log" 2>&1 &
  fi
  client=$!
  exec 3>"$fifo"
  if [ "$mode" = ages ]; then echo "connect 127.0.0.1 $link_port" >&3; fi
  if wait_line "$log" '^connected' 10; then
    echo "join Slow" >&3
    if wait_line "$log" '^rpc DownloadComplete' 20; then
      echo "spawn 0 0" >&3
      if [ "$mode" = ages ]; then echo "ages on 5" >&3; else echo "foot 0 0" >&3; fi
      sleep "$slow_first"
      if [ "$mode" = refclient ]; then echo "foot 0 0" >&3; fi
      sleep "$slow_after"
      if [ "$mode" = ages ]; then echo "ages" >&3; else echo "foot 0 0" >&3; fi
    fi
  fi
  echo quit >&3
  exec 3>&-
  wait "$client" 2>/dev/null || true
}

# slow_run KIND N MODE: refload's N clients at 30 Hz straight to the server
# (KIND yox or library) and, unless MODE is none, the slow client of MODE;
# logs and figures in $work/slow-KIND-N-MODE.*.
slow_run() {
  local kind=$1 n=$2 mode=$3 name="slow-$1-$2-$3" port pid
  port=$(free_port)
  echo "Links: slow client ($mode) among $n clients, $kind ..."
  if [ "$kind" = yox ]; then
    start_server "$name" "$port" 'setMaxPlayers(100)' || return 0
    pid=$started_pid
  else
    "$reference/refrelay" "$port" 300 >"$work/$name.refrelay" 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep 0.3
  fi
  "$reference/refload" 127.0.0.1 "$port" "$n" "$slow_rate" "$slow_seconds" "$slow_warmup" \
    --cpu-pid "$pid" --second-window "$slow_after_at" >"$work/$name.load" 2>&1 &
  local load_pid=$! client_pid="" mark='joined and spawned' marked="$work/$name.load"
  pids+=("$load_pid")
  if [ "$mode" != none ] && start_link "$name" "$port" "${slow_link[@]}"; then
    slow_client "$mode" "$work/$name.client" &
    client_pid=$!
    pids+=("$client_pid")
    mark='^rpc DownloadComplete'
    marked="$work/$name.client"
  fi
  # Resident memory from the slow client's join (without one, from refload's)
  # to the end.
  local rss base="" peak=0 _
  for _ in $(seq 1 $(((slow_after_at + slow_seconds + 30) * 2))); do
    if ! kill -0 "$load_pid" 2>/dev/null && { [ -z "$client_pid" ] || ! kill -0 "$client_pid" 2>/dev/null; }; then break; fi
    rss=$(rss_kb "$pid")
    if [ -z "$base" ] && grep -q -- "$mark" "$marked" 2>/dev/null; then base=$rss; fi
    if [ -n "$base" ] && [ "$rss" -gt "$peak" ]; then peak=$rss; fi
    sleep 0.5
  done
  stop_pid "$load_pid"
  if [ -n "$client_pid" ]; then
    stop_pid "$client_pid"
    stop_link
  fi
  stop_pid "$pid"
  echo "${base:-0} $peak" >"$work/$name.rss"
  local joined
  joined=$(sed -n 's/^RESULT .*joined=\([0-9]*\) .*/\1/p' "$work/$name.load" | tail -1)
  if [ "${joined:-0}" -lt "$n" ]; then echo "$name: ${joined:-no} of $n refload clients joined" >>"$work/warnings"; fi
  if [ -n "$client_pid" ] && ! grep -q '^rpc DownloadComplete' "$work/$name.client"; then
    echo "$name: the slow client did not join (see $work/$name.client)" >>"$work/warnings"
  elif [ -n "$client_pid" ] && grep -qE '^(lost|disconnected)$' "$work/$name.client"; then
    echo "$name: the slow client's connection ended before its time (see $work/$name.client)" >>"$work/warnings"
  fi
}

links_slow_measure() {
  local n kind mode
  for n in "${slow_counts[@]}"; do
    for kind in library yox; do
      for mode in none refclient ages; do slow_run "$kind" "$n" "$mode"; done
    done
  done
}

# slow_relays KIND N PHASE: the relays the slow client got in phase 1 or 2.
slow_relays() {
  local f="$work/slow-$1-$2-refclient.client"
  if [ ! -s "$f" ]; then echo -; return; fi
  link_stats -v what=relays "$f" | cut -d' ' -f"$3"
}
# slow_dropped KIND N: datagrams dropped at the slow client's queue, %.
slow_dropped() {
  local name="slow-$1-$2-refclient"
  echo "$(link_value "$name" down datagrams_in) $(link_value "$name" down dropped_queue) $(link_value "$name" down lost)" |
    dropped_share
}
# slow_growth KIND N: the server's resident memory growth, MB.
slow_growth() {
  local f="$work/slow-$1-$2-refclient.rss"
  if [ ! -s "$f" ]; then echo -; return; fi
  awk '{ if ($1 > 0) printf "%.1f", ($2 - $1) / 1024; else print "-" }' "$f"
}
# slow_p99 KIND N MODE WINDOW: the other clients' relay p99, ms.
slow_p99() {
  local f="$work/slow-$1-$2-$3.load" v
  if [ ! -s "$f" ]; then echo -; return; fi
  v=$(link_stats -v what=result -v with="window=$4" -v key=p99_us "$f")
  awk -v v="$v" 'BEGIN { if (v == "-") print "-"; else printf "%.2f", v / 1000 }'
}
# slow_age KIND N KEY: a figure of the ages client's last "ages" line.
slow_age() {
  local f="$work/slow-$1-$2-ages.client" v
  v=$(grep '^ages count=' "$f" 2>/dev/null | tail -1 | tr ' ' '\n' | sed -n "s/^$3=//p")
  echo "${v:--}"
}

links_slow_rows() {
  local n w y l base bound what
  for n in "${slow_counts[@]}"; do
    echo "slow client (60 KB/s down, 32 KB queue, 25 ms each way) among $n refload clients at $slow_rate Hz"
    for w in 1 2; do
      what="first ${slow_first} s"
      if [ "$w" = 2 ]; then what="next ${slow_after} s"; fi
      y=$(slow_relays yox "$n" "$w")
      l=$(slow_relays library "$n" "$w")
      row "relays it received, $what" "$y" "$l" "$(ratio "$y" "$l")" "ratio >= 0.95" "$(at_most 0.95 "$(ratio "$y" "$l")")"
    done
    y=$(slow_dropped yox "$n")
    row "its datagrams dropped at the queue (%)" "$y" "$(slow_dropped library "$n")" "-" "<= 2" "$(at_most "$y" 2)"
    y=$(slow_growth yox "$n")
    row "server memory growth (MB)" "$y" "$(slow_growth library "$n")" "-" "<= 8" "$(at_most "$y" 8)"
    for w in 1 2; do
      what="first minute"
      if [ "$w" = 2 ]; then what="after it"; fi
      base=$(slow_p99 yox "$n" none "$w")
      bound=$(awk -v b="$base" 'BEGIN { if (b == "-") print "-"; else printf "%.2f", (b * 1.25 > b + 2 ? b * 1.25 : b + 2) }')
      row "others' p99, $what, alone (ms)" "$base" "$(slow_p99 library "$n" none "$w")" "-" "-" "-"
      y=$(slow_p99 yox "$n" refclient "$w")
      row "others' p99, $what, with it (ms)" "$y" "$(slow_p99 library "$n" refclient "$w")" "-" "<= $bound" "$(at_most "$y" "$bound")"
    done
    row "its relays' age p50 (ms)" "$(slow_age yox "$n" p50_ms)" "$(slow_age library "$n" p50_ms)" "-" "-" "-"
    y=$(slow_age yox "$n" p99_ms)
    row "its relays' age p99 (ms)" "$y" "$(slow_age library "$n" p99_ms)" "-" "< 500" "$(below "$y" 500)"
    row "its relays' age max (ms)" "$(slow_age yox "$n" max_ms)" "$(slow_age library "$n" max_ms)" "-" "-" "-"
    row "relays the ages client received" "$(slow_age yox "$n" count)" "$(slow_age library "$n" count)" "-" "-" "-"
  done
}

### A long chat over a lossy, jittery link

chat_seconds=300
chat_link=(--loss-down 5 --loss-up 5 --delay-down 25 --delay-up 25 --jitter-down 50 --jitter-up 50)

# Each line of standard input with the time in front.
stamp_lines() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

linkchat_measure() {
  local port fifo="$work/linkchat.in" i reader
  port=$(free_port)
  echo "Links: a library client chatting for $chat_seconds s over 5 % loss and 50 ms jitter ..."
  start_server linkchat "$port" '' || return 0
  start_link linkchat "$port" "${chat_link[@]}" || return 0
  mkfifo "$fifo"
  ("$reference/refclient" 127.0.0.1 "$link_port" <"$fifo" 2>&1 | stamp_lines >"$work/linkchat.client") &
  reader=$!
  pids+=("$reader")
  exec 4>"$fifo"
  : >"$work/linkchat.sent"
  if wait_line "$work/linkchat.client" ' connected' 10; then
    echo "join Chatter" >&4
    if wait_line "$work/linkchat.client" ' rpc DownloadComplete' 20; then
      for i in $(seq 1 "$chat_seconds"); do
        printf '%s %s\n' "$EPOCHREALTIME" "$i" >>"$work/linkchat.sent"
        echo "chat echo $i" >&4
        sleep 1
      done
      # The last lines' echoes, resent as the loss needs.
      sleep 3
    fi
  fi
  echo quit >&4
  exec 4>&-
  wait "$reader" 2>/dev/null || true
  stop_link
  stop_pid "$started_pid"
  link_stats -v what=echoes "$work/linkchat.sent" "$work/linkchat.client" >"$work/linkchat.result"
}

linkchat_value() {
  local v
  v=$(tr ' ' '\n' <"$work/linkchat.result" 2>/dev/null | sed -n "s/^$1=//p")
  echo "${v:--}"
}

linkchat_rows() {
  local sent echoed ended stayed
  echo "library client over 5 % loss each way, 25 ms + up to 50 ms jitter each way, $chat_seconds s"
  sent=$(linkchat_value sent)
  echoed=$(linkchat_value echoed)
  row "chat lines sent / echoed" "$sent / $echoed" "-" "-" "all" "$(at_most "$sent" "$echoed")"
  row "echo p50 (ms)" "$(linkchat_value p50_ms)" "-" "-" "-" "-"
  row "echo p99 (ms)" "$(linkchat_value p99_ms)" "-" "-" "< 1000" "$(below "$(linkchat_value p99_ms)" 1000)"
  row "echo max (ms)" "$(linkchat_value max_ms)" "-" "-" "-" "-"
  ended=$(linkchat_value ended)
  stayed=no
  if [ "$ended" = no ] && [ "$(linkchat_value last_echoed)" = yes ]; then stayed=yes; fi
  row "stayed joined (ended by)" "$stayed ($ended)" "-" "-" "yes" "$stayed"
  row "datagrams lost on the link down / up" "$(link_value linkchat down lost) / $(link_value linkchat up lost)" "-" "-" "-" "-"
}
