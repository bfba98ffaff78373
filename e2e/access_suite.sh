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

# What the origin got for the request just made (its last log line, less
# the marker); empty when nothing reached it.
access_origin_after() {
  local before=$1
  tail -n "+$((before + 1))" "$origin_log" | grep -v " /squid-internal-" | tail -n 1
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

  local url variant before shipped_line all_line checked=0 rewritten=0 differ=0
  for url in "${access_searches[@]}" "${access_ordinary[@]}"; do
    while IFS= read -r variant; do
      e2e_past_deadline "$variant" && break 2
      before=$(wc -l <"$origin_log")
      curl -s -o /dev/null --max-time 10 -x "http://127.0.0.1:$port" --path-as-is "$variant"
      shipped_line=$(access_origin_after "$before")
      before=$(wc -l <"$origin_log")
      curl -s -o /dev/null --max-time 10 -x "http://127.0.0.1:$all_port" --path-as-is "$variant"
      all_line=$(access_origin_after "$before")
      checked=$((checked + 1))
      if [[ -z "$shipped_line" || "$shipped_line" != "$all_line" ]]; then
        differ=$((differ + 1))
        e2e_fail "$name: $variant reached the origin as [$shipped_line] behind the snippet, [$all_line] with every request sent to the helper"
      elif [[ "$shipped_line" == *"&safe="* || "$shipped_line" == *"&vm=r"* || "$shipped_line" == *"&ADLT="* ||
              "$shipped_line" == *"&edufilter="* || "$shipped_line" == *"&adt=0"* ]]; then
        rewritten=$((rewritten + 1))
      fi
    done < <(access_variants "$url")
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
  for url in "${access_ordinary[@]}"; do
    while IFS= read -r variant; do
      curl -s -o /dev/null --max-time 10 -x "http://127.0.0.1:$port" --path-as-is "$variant"
    done < <(access_variants "$url")
  done
  reads_after=$(rewriter_reads)
  if [[ "$reads_after" == "$reads_before" && -n "$(helper_pids | grep '^brenvik-rewrite:')" ]]; then
    e2e_pass "$name: no ordinary request reached the helper behind the snippet"
  else
    e2e_fail "$name: ordinary requests reached the helper behind the snippet ($reads_before then $reads_after bytes read)"
  fi
  check_cache_log $name
  stop_squid
}
