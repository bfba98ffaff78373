# The access suite of run_e2e.sh (--suite access), sourced by it: Squid's
# own ACL matching holds brenvik-rewrite's shipped access list
# (url_rewrite_access) against the helper. One proxy, two ports: on the
# first the snippet as shipped decides which requests reach the helper; on
# the second every request does (a url_rewrite_access line of the test's
# own, before the snippet's). Nothing is cached, so every request reaches
# the origin. For each rule, its searches with the host in capitals, a
# trailing dot, the scheme's port and another, user info, the query
# straight after the host and a %-escape before the search text, and some
# ordinary URLs: the origin must see each one the same through both ports
# (rewritten through both, or through neither). The ordinary URLs must not
# reach the helper at all through the first port (the bytes it reads).

# The searches of each rule (the chain's tests name them), each
# rewritten by the rule.
access_searches=(
  "http://www.google.com/search?q=cats"
  "http://example.org/r?u=www.google.com&q=1"
  "http://search.yahoo.com/search?p=cats"
  "http://id.searchXyahooYcom/search?p=cats"
  "http://www.bing.com/search?q=cats"
  "http://www.bing.com/videos/watch?q=cats"
  "http://www.bing.com/?q=cats"
  "http://cn.bing.com/images/search?form=x&q=1"
  "http://www.youtube.com/results?search_query=bugil"
  "http://m.youtube.com/results?search_query=koplo+x"
  "http://www.youtube.com/results?search_query=porn"
  "http://example.org/watch?v=abc"
  "http://www.ask.com/web?q=cats"
)

# Requests that no rule changes.
access_ordinary=(
  "http://www.example.com/"
  "http://www.google.com/images/branding/logo.png"
  "http://i1.ytimg.com/vi/abc/hqdefault.jpg"
  "http://r4---sn-abc.googlevideo.com/videoplayback?id=7f3a&itag=22"
  "http://www.youtube.com/results?search_query=cats"
  "http://search.yahoo.com/search?q=cats"
  "http://www.bing.com/images"
)

# The client URLs derived from one search ($1).
access_variants() {
  local url=$1 host rest
  host=${url#http://}
  rest=/${host#*/}
  host=${host%%/*}
  local upper=${host^^}
  echo "$url"
  echo "http://$upper$rest"
  echo "http://$host.$rest"
  echo "http://$host:80$rest"
  echo "http://$host:8080$rest"
  echo "http://user:pw@$host$rest"
  echo "http://www.example.com@$host$rest"
  echo "http://$host@www.example.com$rest"
  if [[ "$rest" == "/?"* ]]; then
    echo "http://$host${rest#/}"
  fi
  # a %-escape ("%41" is "A") before the query
  [[ "$url" == *\?* ]] && echo "${url%%\?*}%41?${url#*\?}"
}

# access_batch PORT URL...: fetches the URLs in turn through PORT, with one
# curl (the machine may be busy: one process, not one per URL), and sets
# the array access_lines to what the origin got meanwhile, less Squid's own
# requests: one line per URL, in order, when each reached the origin.
access_batch() {
  local port=$1 url line lines before i
  shift
  local config="$run_dir/access-batch.curl"
  : >"$config"
  for url in "$@"; do
    [[ -s "$config" ]] && echo next >>"$config"
    printf 'url = "%s"\nproxy = "http://127.0.0.1:%s"\npath-as-is\nsilent\nmax-time = 10\noutput = "/dev/null"\n' \
      "$url" "$port" >>"$config"
  done
  mapfile -t lines <"$origin_log"
  before=${#lines[@]}
  curl -K "$config"
  mapfile -t lines <"$origin_log"
  access_lines=()
  for ((i = before; i < ${#lines[@]}; i++)); do
    line=${lines[i]}
    [[ "$line" == *" /squid-internal-"* ]] || access_lines+=("$line")
  done
}

run_access() {
  local name=access all_port
  all_port=$(e2e_free_port)
  local snippet
  snippet=$(with_run_programs <"$snippet_dir/brenvik-rewrite.conf")
  begin_run $name "# The test's own: a second port on which every request reaches the helper.
http_port 127.0.0.1:$all_port name=e2e_all
acl e2e_all_port myportname e2e_all
url_rewrite_access allow e2e_all_port
cache deny all
$snippet" || return

  local url variants=() shipped=() i checked=0 rewritten=0 differ=0
  for url in "${access_searches[@]}" "${access_ordinary[@]}"; do
    mapfile -t -O "${#variants[@]}" variants < <(access_variants "$url")
  done
  access_batch "$port" "${variants[@]}"
  shipped=("${access_lines[@]}")
  access_batch "$all_port" "${variants[@]}"
  if ((${#shipped[@]} != ${#variants[@]} || ${#access_lines[@]} != ${#variants[@]})); then
    e2e_fail "$name: of ${#variants[@]} URLs, ${#shipped[@]} reached the origin behind the snippet, ${#access_lines[@]} with every request sent to the helper"
  fi
  for ((i = 0; i < ${#variants[@]}; i++)); do
    checked=$((checked + 1))
    if [[ -z "${shipped[i]:-}" || "${shipped[i]:-}" != "${access_lines[i]:-}" ]]; then
      differ=$((differ + 1))
      e2e_fail "$name: ${variants[i]} reached the origin as [${shipped[i]:-}] behind the snippet, [${access_lines[i]:-}] with every request sent to the helper"
    elif [[ "${shipped[i]}" == *"&safe="* || "${shipped[i]}" == *"&vm=r"* || "${shipped[i]}" == *"&ADLT="* ||
            "${shipped[i]}" == *"&edufilter="* || "${shipped[i]}" == *"&adt=0"* ]]; then
      rewritten=$((rewritten + 1))
    fi
  done
  if ((differ == 0 && checked > 0)); then
    e2e_pass "$name: $checked URLs reached the origin the same behind the snippet as with every request sent to the helper ($rewritten of them filtered)"
  fi
  # Every search (and its variants that the helper rewrites) was filtered:
  # at least one of each rule's searches.
  local engine
  for engine in "&safe=strict" "&vm=r" "&ADLT=STRICT" "&edufilter=" "&safe=active" "&adt=0"; do
    grep -qF -- "$engine" "$origin_log" || e2e_fail "$name: no request reached the origin with $engine"
  done

  # The ordinary URLs never reach the helper behind the snippet.
  local reads_before reads_after
  reads_before=$(rewriter_reads)
  variants=()
  for url in "${access_ordinary[@]}"; do
    mapfile -t -O "${#variants[@]}" variants < <(access_variants "$url")
  done
  access_batch "$port" "${variants[@]}"
  reads_after=$(rewriter_reads)
  if [[ "$reads_after" == "$reads_before" && -n "$(helper_pids | grep '^brenvik-rewrite:')" ]]; then
    e2e_pass "$name: no ordinary request reached the helper behind the snippet"
  else
    e2e_fail "$name: ordinary requests reached the helper behind the snippet ($reads_before then $reads_after bytes read)"
  fi
  check_cache_log $name
  stop_squid
}
