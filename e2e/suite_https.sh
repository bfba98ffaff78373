# The https suite of the end-to-end test (run_e2e.sh --suite https sources
# this file and calls run_https): the helpers behind a Squid built with
# OpenSSL, with the shipped snippets as an administrator pastes them:
# vandrel-storeid.conf, brenvik-rewrite.conf (its YouTube-Restrict lines
# enabled) and cachehelpers-https.conf (its http_port, sslcrtd and YouTube
# lines enabled), after the CA commands that cachehelpers-https.conf gives,
# run as they are written there.
#
# The https origin (e2e_tls_origin) stands in for the web: port 443 of one
# loopback address per host name (the proxy's hosts file), certificates of
# a test CA that the proxy trusts, and a "bank" with a CA of its own. It
# logs every request with the address that took it and the name (SNI) it
# came for. Checks:
#   - https variants of one video (on four hosts, one of them a tunnel host
#     whose connection goes to YouTube's SafeSearch address), of one
#     thumbnail and of one download reach the origin once; the rest are hits
#     under the rule's name;
#   - bumped Yahoo and Ask searches reach the origin with their filter
#     parameters; a bumped YouTube page carries YouTube-Restrict and reaches
#     YouTube's SafeSearch address (a host that is both bumped and a tunnel
#     host: the client sees the proxy CA's certificate, the requests go to
#     the SafeSearch address);
#   - Google, Bing and DuckDuckGo tunnels (an other name included) reach
#     their SafeSearch addresses, spliced: the client sees the site's own
#     certificate;
#   - the bank is spliced: its own CA verifies what the client gets, the
#     proxy's does not, and access.log shows its CONNECT only;
#   - the name inside TLS is checked: a search host's name over a tunnel to
#     another host (curl --connect-to) is closed before any server sees it;
#   - a client that does not trust the proxy's CA fails on a bumped host, and
#     Squid serves on; a flood of handshakes to bumped hosts ends no helper
#     and no proxy; cache.log stays clean.
# One CA, one certificate database and one proxy run for the whole suite.

# The https origin's names: an address each (from the 70th of its block
# of addresses, below), in the hosts file. The bank gets its own CA's
# certificate, the others the web's.
https_names=(forcesafesearch.google.com restrict.youtube.com strict.bing.com safe.duckduckgo.com
             www.google.com ipv4.google.com www.youtube.com www.bing.com duckduckgo.com
             html.duckduckgo.com r4---sn-abc.googlevideo.com r7---sn-xyz.googlevideo.com
             r1---sn-q.googlevideo.com i.ytimg.com i1.ytimg.com i2.ytimg.com a.dl.sourceforge.net
             b.dl.sourceforge.net search.yahoo.com www.ask.com www.example.com bank.example)

https_address() {
  local i
  for i in "${!https_names[@]}"; do
    [[ "${https_names[i]}" == "$1" ]] && { echo "${https_block}$((70 + i))"; return; }
  done
  echo "none"
}

# Runs a command as the proxy's machine would: in its chroot (or here).
in_proxy_root() {
  if [[ -n "$root" ]]; then
    unshare --mount --fork --mount-proc="$root/proc" chroot "$root" "$@"
  else
    "$@"
  fi
}

# The commented command lines of cachehelpers-https.conf's CA block, joined
# where they end in "\", one command a line.
ca_commands() {
  awk '/^# Once, as root/ { on = 1; next }
       on && /^# The clients/ { exit }
       on && /^#   / { line = substr($0, 5); sub(/^ +/, "", line)
                       if (sub(/\\$/, "", line)) { cmd = cmd line; next }
                       print cmd line; cmd = "" }' "$snippet_dir/cachehelpers-https.conf"
}

# The CA, as the administrator makes it (the snippet's commands, with the
# run folder for /etc/squid and /var/lib/squid): openssl here, the rest in
# the proxy's root. Then the test's own: the web's CA and certificates.
make_https_certificates() {
  local commands command ok=1
  commands=$(ca_commands)
  if [[ $(grep -c . <<<"$commands") -lt 4 ]] || ! grep -q '^openssl req' <<<"$commands" ||
     ! grep -q 'security_file_certgen -c' <<<"$commands"; then
    e2e_fail "https: cachehelpers-https.conf gives no CA commands to run:"
    echo "$commands"
    return 1
  fi
  mkdir -p "$run_dir/ca"
  chmod 755 "$run_dir/ca"
  while IFS= read -r command; do
    if [[ $command == openssl* ]]; then
      command=${command//\/etc\/squid\//$run_dir/ca/}
      bash -c "$command" >"$run_dir/ca/commands.log" 2>&1 || ok=0
    else
      command=${command//\/etc\/squid\//$run/ca/}
      command=${command//\/var\/lib\/squid\//$run/}
      in_proxy_root /bin/sh -c "$command" >>"$run_dir/ca/commands.log" 2>&1 || ok=0
    fi
    ((ok)) || { e2e_fail "https: the CA command failed: $command"; tail -n 5 "$run_dir/ca/commands.log"; return 1; }
  done <<<"$commands"
  if [[ -s "$run_dir/ca/bump-ca.crt" && -d "$run_dir/ssl_db" ]] &&
     [[ $(stat -c %G:%a "$run_dir/ca/bump-ca.key") =~ ^(proxy|13):640$ ]]; then
    e2e_pass "https: the snippet's CA commands made the CA (key 640, group proxy) and the certificate database"
  else
    e2e_fail "https: no CA or database after the snippet's commands"
  fi
  # Run again, the database command never overwrites it.
  local certgen
  certgen=$(grep 'security_file_certgen -c' <<<"$commands")
  certgen=${certgen//\/var\/lib\/squid\//$run/}
  touch "$run_dir/ssl_db/index.txt.kept"
  if ! in_proxy_root /bin/sh -c "$certgen" >/dev/null 2>&1 && [[ -e "$run_dir/ssl_db/index.txt.kept" ]]; then
    e2e_pass "https: security_file_certgen -c refuses a database that exists"
  else
    e2e_fail "https: security_file_certgen -c ran over an existing database"
  fi

  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30) names="" name
  for name in "${https_names[@]}"; do
    [[ $name == bank.example ]] || names+="${names:+,}DNS:$name"
  done
  (cd "$run_dir/ca" &&
   openssl req -new -x509 "${ec[@]}" -subj "/CN=Test web CA" -keyout web-ca.key -out web-ca.crt \
     -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign &&
   openssl req -new -x509 "${ec[@]}" -CA web-ca.crt -CAkey web-ca.key -subj "/CN=www.example.com" \
     -addext "subjectAltName=$names" -addext basicConstraints=critical,CA:FALSE \
     -addext extendedKeyUsage=serverAuth -keyout web.key -out web.crt &&
   openssl req -new -x509 "${ec[@]}" -subj "/CN=Test bank CA" -keyout bank-ca.key -out bank-ca.crt \
     -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign &&
   openssl req -new -x509 "${ec[@]}" -CA bank-ca.crt -CAkey bank-ca.key -subj "/CN=bank.example" \
     -addext subjectAltName=DNS:bank.example -addext basicConstraints=critical,CA:FALSE \
     -addext extendedKeyUsage=serverAuth -keyout bank.key -out bank.crt &&
   cat web.crt web.key >web.pem && cat bank.crt bank.key >bank.pem && chmod 644 web-ca.crt) \
    >>"$run_dir/ca/commands.log" 2>&1 || { e2e_fail "https: the test's web certificates"; return 1; }
}

# The https origin serves on port 443, as the web does (a URL of another port
# carries it, and the store-key rules take the web's URLs), on one 127.x.y.z
# per name: a block of addresses chosen at random, another one while an
# address of it has port 443 taken (runs of this suite may overlap).
https_block=127.0.0.
start_tls_origin() {
  local name servers pid
  for _ in 1 2 3 4 5; do
    https_block="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1))."
    servers=()
    for name in "${https_names[@]}"; do
      servers+=("$(https_address "$name")=$run_dir/ca/$([[ $name == bank.example ]] && echo bank || echo web).pem")
    done
    rm -f "$run_dir/tls.port"
    "${e2e_die_with_me[@]}" "$bin_dir/e2e_tls_origin" --port 443 "$run_dir/tls.port" "$run_dir/tls.log" \
      "${servers[@]}" 2>>"$run_dir/tls.err" &
    pid=$!
    for _ in $(seq 1 50); do
      [[ -s "$run_dir/tls.port" ]] || ! kill -0 "$pid" 2>/dev/null && break
      sleep 0.1
    done
    [[ -s "$run_dir/tls.port" ]] && break
    e2e_stop_pid "$pid"
    pid=""
  done
  [[ -n "$pid" ]] || { echo "FAIL: the https origin did not start:"; tail -n 3 "$run_dir/tls.err"; exit 1; }
  e2e_on_exit_kill "$pid"
  for name in "${https_names[@]}"; do
    echo "$(https_address "$name") $name" >>"$run_dir/hosts"
  done
  touch "$run_dir/tls.log"
  echo "https origin: ${#servers[@]} addresses (${https_block}70 on), port 443"
}

# The snippets as the administrator pastes them, with the optional lines
# this run uses enabled; the http_port line keeps "3128" for the port.
https_snippets() {
  sed -E -e 's/^#(acl safesearch_youtube )/\1/' -e 's/^#(request_header_add YouTube-Restrict Strict )/\1/' \
    "$snippet_dir/brenvik-rewrite.conf" | with_run_programs
  with_run_programs <"$snippet_dir/vandrel-storeid.conf"
  sed -E -e 's/^#((http_port 3128 ssl-bump|sslcrtd_program|sslcrtd_children) )/\1/' \
         -e 's/^#(acl cachehelpers_bump_youtube |ssl_bump bump cachehelpers_bump_youtube)/\1/' \
         -e "s#/etc/squid/#$run/ca/#g" -e "s#/var/lib/squid/#$run/#g" \
    "$snippet_dir/cachehelpers-https.conf"
  echo "
logformat e2e %Ss/%>Hs %rm %ru rule= %{rule_}note
access_log stdio:$run/https-access.log logformat=e2e
# The test's own: the web's CA, and the way out for tunnels and https
# requests (plain http goes to the origin peer).
tls_outgoing_options cafile=$run/ca/web-ca.crt
acl e2e_connect method CONNECT
acl e2e_https proto HTTPS
always_direct allow e2e_connect
always_direct allow e2e_https"
}

# write_config's, with the snippet's ssl-bump port in place of its own.
https_configure_and_start() {
  local name=$1 lines=$2 port=$3
  echo "== run $name: squid on 127.0.0.1:$port, ssl-bump (at $SECONDS s)"
  write_config "$name" "${lines//http_port 3128 ssl-bump/http_port 127.0.0.1:$port ssl-bump}" "$port"
  sed -i "/^http_port 127.0.0.1:$port\$/d" "$run_dir/$name.conf"
  start_squid "$name"
}

# https_get URL [CURL-OPTION...]: the status code (000: none) and curl's
# exit status, "CODE EXIT", of a GET through the proxy, trusting the proxy's
# CA unless told otherwise.
https_get() {
  local url=$1 code status
  shift
  e2e_past_deadline "$url" && { echo "000 -"; return; }
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -x "http://127.0.0.1:$port" \
           --cacert "$run_dir/ca/bump-ca.crt" "$@" "$url")
  status=$?
  echo "$code $status"
}

# https_serves URL: true when a trusting client gets URL (200); up to three
# tries a second apart, since the check is that Squid serves on, and a busy
# machine may drop one handshake. Prints the last answer.
https_serves() {
  local got try
  for try in 1 2 3; do
    got=$(https_get "$1")
    [[ $got == "200 0" ]] && break
    sleep 1
  done
  echo "$got"
  [[ $got == "200 0" ]]
}

# The https origin's log lines holding TEXT.
tls_lines() {
  grep -F -- "$1" "$run_dir/tls.log"
}

# once NAME TEXT RULE URL...: each URL fetched in turn; then the origin saw
# TEXT once, and access.log shows a TCP_MISS then hits, all under RULE.
check_https_once() {
  local what=$1 text=$2 rule=$3 url statuses="" i
  shift 3
  for url in "$@"; do
    statuses+=" $(https_get "$url" | cut -d' ' -f1)"
  done
  sleep 0.5
  local at_origin results want
  at_origin=$(tls_lines "$text" | wc -l)
  results=$(grep -F -- "$text" "$run_dir/https-access.log" | grep -oE '^TCP_[A-Z_]+/[0-9]+ GET https://.* rule= [a-z_,]+' |
              awk '{ print $1, $NF }' | tr '\n' ' ')
  want="TCP_MISS/200 $rule "
  for ((i = 1; i < $#; i++)); do
    want+="TCP_MEM_HIT/200 $rule "
  done
  if [[ "$at_origin" == 1 && "${results//TCP_HIT\//TCP_MEM_HIT/}" == "$want" ]]; then
    e2e_pass "https: $what: $# https URLs, the origin saw one, the rest were hits under $rule"
  else
    e2e_fail "https: $what: statuses$statuses; the origin saw $at_origin; access.log: $results (want $want)"
  fi
}

run_https() {
  [[ -x "$bin_dir/e2e_tls_origin" ]] ||
    e2e_skip "e2e_tls_origin was not built (OpenSSL's libssl is missing)" "apt-get install -y libssl-dev, then rebuild"
  command -v openssl >/dev/null || e2e_skip "openssl is missing" "apt-get install -y openssl"
  [[ $(id -u) == 0 ]] || e2e_skip "the https origin serves on port 443, which needs root" "run the test as root"
  [[ -f "$snippet_dir/cachehelpers-https.conf" ]] || { echo "FAIL: $snippet_dir/cachehelpers-https.conf is missing"; exit 1; }
  local certgen=/usr/lib/squid/security_file_certgen
  if [[ ! -x "$root$certgen" ]]; then
    [[ -n "$root" ]] && e2e_skip "the $proxy chroot has no Squid built with OpenSSL ($certgen)" \
                           "rebuild it: e2e/make_squid_chroot.sh $proxy --refresh"
    e2e_skip "this Squid is not built with OpenSSL ($certgen)" "apt-get install -y squid-openssl"
  fi
  make_https_certificates || return
  start_tls_origin
  local name=https
  if ! e2e_on_free_port https_configure_and_start $name "$(https_snippets)"; then
    e2e_fail "$name: squid did not start"
    return
  fi
  local helpers_before
  helpers_before=$(helper_pids)

  # Store keys across hosts, bumped: a video on four hosts (www.youtube.com
  # is also a tunnel host), a thumbnail on three, a download on two.
  local video="videoplayback?id=tlsvid&itag=22&range=0-999"
  check_https_once "one video on four hosts" "id=tlsvid&itag=22" youtube_video \
    "https://r4---sn-abc.googlevideo.com/$video&sig=a" "https://r7---sn-xyz.googlevideo.com/$video&sig=b" \
    "https://www.youtube.com/$video&sig=c&cpn=1" "https://r1---sn-q.googlevideo.com/$video&ip=1" \
    "https://r4---sn-abc.googlevideo.com/$video&sig=e"
  check_https_once "one thumbnail on three hosts" "/vi/tlsthumb/hqdefault.jpg" youtube_thumbnail \
    "https://i.ytimg.com/vi/tlsthumb/hqdefault.jpg" "https://i1.ytimg.com/vi/tlsthumb/hqdefault.jpg" \
    "https://i2.ytimg.com/vi/tlsthumb/hqdefault.jpg"
  check_https_once "one download on two mirrors" "/project/tlsproj/tls.iso" sourceforge_file \
    "https://a.dl.sourceforge.net/project/tlsproj/tls.iso" "https://b.dl.sourceforge.net/project/tlsproj/tls.iso"

  # Bumped searches get their parameters.
  https_get "https://search.yahoo.com/search?p=tlscats" >/dev/null
  https_get "https://www.ask.com/web?q=tlscats" >/dev/null
  sleep 0.3
  if tls_lines "GET /search?p=tlscats&vm=r host=search.yahoo.com " | grep -q "^$(https_address search.yahoo.com) sni=search.yahoo.com " &&
     tls_lines "GET /web?q=tlscats&adt=0 host=www.ask.com " | grep -q "^$(https_address www.ask.com) sni=www.ask.com "; then
    e2e_pass "https: bumped Yahoo and Ask searches reached the origin with &vm=r and &adt=0"
  else
    e2e_fail "https: bumped Yahoo or Ask search without its parameter at the origin:"
    tls_lines tlscats
  fi

  # A host that is bumped and a tunnel host: www.youtube.com. The client
  # gets the proxy CA's certificate; the decrypted request goes over the
  # tunnel's server connection, to YouTube's SafeSearch address, with the
  # header and the parameter. (Squid names the address it connects to in
  # its own handshake there: the server sees that name, or the client's.)
  local got restrict_address line
  restrict_address=$(https_address restrict.youtube.com)
  got=$(https_get "https://www.youtube.com/watch?v=tlswatch")
  sleep 0.3
  line=$(tls_lines "GET /watch?v=tlswatch&safe=active host=www.youtube.com restrict=Strict")
  if [[ $got == "200 0" && $(wc -l <<<"$line") == 1 && $line == "$restrict_address sni="* ]]; then
    e2e_pass "https: www.youtube.com, bumped and a tunnel host: the proxy CA's certificate; the request at restrict.youtube.com (${line#* }) with YouTube-Restrict: Strict and &safe=active"
  else
    e2e_fail "https: www.youtube.com bumped and tunnelled: client [$got]; origin:"
    tls_lines tlswatch
  fi

  # Search tunnels, spliced: the SafeSearch address, with the site's own
  # certificate (the web's CA verifies it, the proxy's does not).
  local row host want_name
  for row in www.google.com:forcesafesearch.google.com ipv4.google.com:forcesafesearch.google.com \
             www.bing.com:strict.bing.com duckduckgo.com:safe.duckduckgo.com \
             html.duckduckgo.com:safe.duckduckgo.com; do
    host=${row%%:*}
    want_name=${row#*:}
    got=$(https_get "https://$host/search?q=tlstunnel" --cacert "$run_dir/ca/web-ca.crt")
    sleep 0.2
    if [[ $got == "200 0" ]] &&
       [[ $(tls_lines "GET /search?q=tlstunnel host=$host " | tail -n 1) == "$(https_address "$want_name") sni=$host "* ]]; then
      e2e_pass "https: the tunnel to $host reached $want_name, spliced (the site's own certificate)"
    else
      e2e_fail "https: the tunnel to $host: client [$got], origin: $(tls_lines "host=$host " | tail -n 1)"
    fi
  done

  # The bank: spliced. Its own CA verifies the certificate the client
  # gets; the proxy's CA does not.
  local with_bank_ca with_proxy_ca
  with_bank_ca=$(https_get "https://bank.example/account" --cacert "$run_dir/ca/bank-ca.crt")
  with_proxy_ca=$(https_get "https://bank.example/account")
  if [[ $with_bank_ca == "200 0" && $with_proxy_ca == "000 60" ]] &&
     [[ $(tls_lines "GET /account host=bank.example " | wc -l) == 1 ]]; then
    e2e_pass "https: bank.example spliced: verified by its own CA, not by the proxy's (curl: $with_proxy_ca)"
  else
    e2e_fail "https: bank.example: with its CA [$with_bank_ca], with the proxy's [$with_proxy_ca]"
  fi

  # The name inside TLS: a search host's name over a tunnel to another host
  # (another engine's, the bank, an IP address), and over one to another
  # name of its own service, which goes to its SafeSearch address.
  local cases=(
    "www.google.com www.example.com closed"
    "www.youtube.com www.example.com closed"
    "www.bing.com www.google.com closed"
    "duckduckgo.com bank.example closed"
    "www.google.com $(https_address www.example.com) closed"
    "www.google.com ipv4.google.com forcesafesearch.google.com"
  )
  local case sni target want before
  for case in "${cases[@]}"; do
    read -r sni target want <<<"$case"
    before=$(wc -l <"$run_dir/tls.log")
    got=$(https_get "https://$sni/search?q=tlsfront" --cacert "$run_dir/ca/web-ca.crt" \
            --connect-to "$sni:443:$target:443")
    sleep 0.3
    local lines
    lines=$(tail -n "+$((before + 1))" "$run_dir/tls.log")
    if [[ $want == closed && ${got%% *} == 000 && -z "$lines" ]]; then
      e2e_pass "https: SNI $sni over CONNECT $target: closed before any server saw it (curl: $got)"
    elif [[ $want != closed && $got == "200 0" && "$lines" == "$(https_address "$want") sni=$sni GET "* ]]; then
      e2e_pass "https: SNI $sni over CONNECT $target: reached $want"
    else
      e2e_fail "https: SNI $sni over CONNECT $target: client [$got], want $want; servers saw: $lines"
    fi
  done

  # A client that does not trust the proxy's CA, on a bumped host.
  got=$(https_get "https://i1.ytimg.com/vi/tlsuntrusted/default.jpg" --cacert "$run_dir/ca/web-ca.crt")
  local after
  after=$(https_serves "https://i1.ytimg.com/vi/tlsafter/default.jpg")
  if [[ $got == "000 60" && $after == "200 0" ]]; then
    e2e_pass "https: a client without the proxy's CA fails on a bumped host (curl: $got); Squid serves on"
  else
    e2e_fail "https: a client without the proxy's CA on a bumped host: [$got], then a trusting client: [$after]"
  fi

  # A flood of handshakes to bumped hosts, trusting and not.
  local i pids=()
  if ! e2e_past_deadline "flood of handshakes"; then
    for i in $(seq 1 30); do
      curl -s -o /dev/null --max-time 10 -x "http://127.0.0.1:$port" --cacert "$run_dir/ca/bump-ca.crt" \
        "https://r$((i % 9))---sn-flood.googlevideo.com/videoplayback?id=flood$i&itag=18" 2>/dev/null &
      pids+=($!)
      curl -s -o /dev/null --max-time 10 -x "http://127.0.0.1:$port" \
        "https://i$((i % 4)).ytimg.com/vi/flood$i/default.jpg" 2>/dev/null &
      pids+=($!)
    done
    wait "${pids[@]}" 2>/dev/null
  fi
  local helpers_after missing main
  helpers_after=$(helper_pids)
  missing=$(comm -23 <(echo "$helpers_before") <(echo "$helpers_after"))
  main=$(squid_main_pid)
  if [[ -n "$helpers_before" && -z "$missing" ]] && [[ -n "$main" ]] && kill -0 "$main" 2>/dev/null &&
     https_serves "https://i2.ytimg.com/vi/tlsend/default.jpg" >/dev/null; then
    e2e_pass "https: after 60 handshakes to bumped hosts every helper process runs (same PIDs) and Squid serves"
  else
    e2e_fail "https: after the flood: helpers gone [$(echo $missing)], squid ${main:-gone}"
  fi
  check_cache_log $name
  # Its only errors: the handshakes of the clients without the proxy's CA
  # (each version says it its way), and the origin peer's answer to Squid's
  # cache digest exchange, which every suite gets.
  local cache="$run_dir/$name-cache.log" other_errors
  other_errors=$(grep -E 'ERROR|WARNING' "$cache" |
                   grep -vE 'failure while accepting a TLS connection|Cannot accept a TLS connection|netdbExchangeHandleReply')
  if [[ -z "$other_errors" ]]; then
    e2e_pass "https: cache.log's only errors are the $(grep -cE 'accepting a TLS|accept a TLS' "$cache") refused handshakes of clients without the proxy's CA"
  else
    e2e_fail "https: cache.log has other errors:"
    head -n 5 <<<"$other_errors" | cut -c 1-200
  fi
  if grep -Eq 'Starting new helpers|#Hlpr[0-9]+ exited' "$cache"; then
    e2e_fail "https: a helper process ended during the run"
  fi
  stop_squid  # flushes the logs

  # access.log: the bank and the search tunnels as CONNECT only; the bumped
  # hosts as GET https://.
  local access="$run_dir/https-access.log"
  if grep -qE "^TCP_TUNNEL/[0-9]+ CONNECT bank\.example:443 " "$access" && ! grep -q "GET https://bank" "$access" &&
     ! grep -q "GET https://www.google.com" "$access" && grep -q "GET https://i1.ytimg.com/" "$access"; then
    e2e_pass "https: access.log shows spliced hosts as CONNECT only, bumped ones as GET https://"
  else
    e2e_fail "https: access.log:"
    grep -E "bank|www.google.com|i1.ytimg" "$access" | head -n 6 | cut -c 1-200
  fi
  echo "   access.log (first lines):"
  head -n 8 "$access" | sed 's/^/     /' | cut -c 1-200
  check_cache_log $name
}
