# Reads the logs of bench/run's links sections; what= picks the figure:
#  result  the value of key= in the last RESULT line that has the field
#          with= (dir=down, window=2), or "-";
#  relays  from a refclient log: the on-foot relays ("raw 92 ...") between
#          its first and second "sent foot" line and between the second and
#          the third, as "FIRST AFTER" (the markers of the two phases);
#  echoes  from two files: the chat sends ("TIME N", seconds) and the
#          refclient log with a time in front of each line; the echo time of
#          each "echo N" that came back as "PlayerChat", as
#          "sent= echoed= p50_ms= p99_ms= max_ms= last_echoed= ended=" (ended:
#          the line that ended the connection, or "no").
# Times are seconds with a fraction, as bash's EPOCHREALTIME gives them.

# The nearest-rank percentile of the n sorted values in s.
function percentile(s, n, p,    r) {
  r = int(p * n)
  if (r < p * n) r++
  if (r < 1) r = 1
  return s[r]
}

# The text of a "PlayerChat" payload in hex: the player id, the length, the
# bytes.
function chat_text(hex,    text, i, hi, lo, digits) {
  digits = "0123456789abcdef"
  text = ""
  for (i = 5; i < length(hex); i += 2) {
    hi = index(digits, substr(hex, i, 1)) - 1
    lo = index(digits, substr(hex, i + 1, 1)) - 1
    text = text sprintf("%c", hi * 16 + lo)
  }
  return text
}

what == "result" && $1 == "RESULT" {
  has = 0
  for (i = 2; i <= NF; i++) if ($i == with) has = 1
  if (!has) next
  value = ""
  for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) value = kv[2] }
}

what == "relays" && /^sent foot/ { phase++ }
what == "relays" && /^raw 92 / { relays[phase]++ }

what == "echoes" && FILENAME == ARGV[1] { sent_at[$2] = $1; sent++; last = $2 }
what == "echoes" && FILENAME != ARGV[1] && $2 == "rpc" && $3 == "PlayerChat" {
  text = chat_text($5)
  if (text !~ /^echo [0-9]+$/) next
  n = substr(text, 6)
  if (!(n in sent_at) || (n in echoed)) next
  echoed[n] = 1000 * ($1 - sent_at[n])
}
what == "echoes" && FILENAME != ARGV[1] && ($2 == "lost" || $2 == "disconnected" || $2 == "failed") {
  if (ended == "") ended = $2
}

END {
  if (what == "result") print value == "" ? "-" : value
  if (what == "relays") printf "%d %d\n", relays[1], relays[2]
  if (what == "echoes") {
    # An insertion sort: a few hundred echoes.
    k = 0
    for (n in echoed) {
      v = echoed[n]
      for (j = k; j >= 1 && s[j] > v; j--) s[j + 1] = s[j]
      s[j + 1] = v
      k++
    }
    if (k) printf "sent=%d echoed=%d p50_ms=%.1f p99_ms=%.1f max_ms=%.1f", sent, k, percentile(s, k, 0.5), percentile(s, k, 0.99), s[k]
    else printf "sent=%d echoed=0 p50_ms=- p99_ms=- max_ms=-", sent
    printf " last_echoed=%s ended=%s\n", (last != "" && last in echoed) ? "yes" : "no", ended == "" ? "no" : ended
  }
}
