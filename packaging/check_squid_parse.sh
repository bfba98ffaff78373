#!/usr/bin/env bash
# Has Debian's Squid parse a configuration that includes the snippets for
# Squid 3.4 and later, as /etc/squid/conf.d/ would (the log snippet both as
# shipped and with its lines enabled), and fails on any error or warning in
# its report; brenvik-rewrite.conf also with its YouTube header enabled, and
# cachehelpers-https.conf (SSL-bump) where Squid is built with OpenSSL.
#   check_squid_parse.sh SNIPPET-DIR WORK-DIR PROGRAM-DIR INSTALLED-DIR
# Squid checks that each helper program exists: the snippets' INSTALLED-DIR
# is replaced by PROGRAM-DIR, the build's programs (a program not built in
# this tree is stood in for by /bin/true, which is enough to parse).
# Exit status: 0 clean, 1 Squid objects, 77 squid is not installed.
set -euo pipefail
snippets="$1"
work="$2"
program_dir="$3"
installed_dir="${4%/}"

squid="$(command -v squid || true)"
[[ -n "$squid" ]] || squid=/usr/sbin/squid
if [[ ! -x "$squid" ]]; then
  echo "SKIP: squid is not installed"
  exit 77
fi

mkdir -p "$work"
for snippet in vandrel-storeid.conf brenvik-rewrite.conf; do
  program="${snippet%.conf}"
  stand_in="$program_dir/$program"
  [[ -x "$stand_in" ]] || stand_in=/bin/true
  sed "s|$installed_dir/$program|$stand_in|" "$snippets/$snippet" >"$work/$snippet"
done
# The log snippet twice: as shipped (all commented) and with its logging
# lines uncommented, as an administrator enables them.
cp "$snippets/cachehelpers-log.conf" "$work/cachehelpers-log.conf"
sed -E 's/^#((logformat|access_log)[[:space:]])/\1/' "$snippets/cachehelpers-log.conf" \
  >"$work/cachehelpers-log-enabled.conf"
grep -q '^access_log' "$work/cachehelpers-log-enabled.conf" || {
  echo "cachehelpers-log.conf has no commented access_log line to enable"
  exit 1
}

# brenvik-rewrite.conf also with its YouTube header enabled, as an
# administrator with SSL-bump enables it, and its example lines for the
# requests of rules of your own.
sed -E 's/^#((acl safesearch_(youtube|own)|request_header_add|url_rewrite_access)[[:space:]])/\1/' "$work/brenvik-rewrite.conf" \
  >"$work/brenvik-rewrite-header.conf"
grep -q '^request_header_add' "$work/brenvik-rewrite-header.conf" || {
  echo "brenvik-rewrite.conf has no commented request_header_add line to enable"
  exit 1
}

# parse_includes SNIPPET...: Squid parses a configuration that includes the
# snippets (files of $work) in order; any error or warning ends the check.
parse_includes() {
  {
    echo "http_port 127.0.0.1:3128"
    local snippet
    for snippet in "$@"; do
      echo "include $work/$snippet"
    done
    echo "http_access deny all"
  } >"$work/squid.conf"
  local status=0 report
  report="$("$squid" -k parse -f "$work/squid.conf" 2>&1)" || status=$?
  if [[ "$status" -ne 0 ]] || grep -Eq 'ERROR|WARNING|FATAL|Bungled|UPGRADE' <<<"$report"; then
    echo "squid -k parse (status $status, with $*) objects:"
    echo "$report"
    exit 1
  fi
}

for pair in brenvik-rewrite.conf:cachehelpers-log.conf brenvik-rewrite.conf:cachehelpers-log-enabled.conf \
            brenvik-rewrite-header.conf:cachehelpers-log.conf; do
  parse_includes vandrel-storeid.conf "${pair%%:*}" "${pair#*:}"
done

# The SSL-bump snippet, where this Squid is built with OpenSSL (Debian's
# squid-openssl; the GnuTLS build knows no ssl_bump): as shipped, beside
# the others, and with its http_port and sslcrtd lines enabled, on a CA made
# here (the parse loads it).
if "$squid" -v | grep -q -- '--with-openssl'; then
  command -v openssl >/dev/null || { echo "openssl is missing (apt-get install -y openssl)"; exit 1; }
  openssl req -new -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=parse test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$work/bump-ca.key" -out "$work/bump-ca.crt" >/dev/null 2>&1
  cp "$snippets/cachehelpers-https.conf" "$work/cachehelpers-https.conf"
  sed -E -e 's/^#((http_port 3128 ssl-bump|sslcrtd_program|sslcrtd_children) )/\1/' \
         -e 's/^http_port 3128 /http_port 127.0.0.1:3129 /' -e "s#/etc/squid/#$work/#g" \
    "$snippets/cachehelpers-https.conf" >"$work/cachehelpers-https-enabled.conf"
  grep -q '^http_port 127.0.0.1:3129 ssl-bump' "$work/cachehelpers-https-enabled.conf" || {
    echo "cachehelpers-https.conf has no commented http_port ... ssl-bump line to enable"
    exit 1
  }
  for https_snippet in cachehelpers-https.conf cachehelpers-https-enabled.conf; do
    parse_includes vandrel-storeid.conf brenvik-rewrite-header.conf "$https_snippet"
  done
  echo "squid -k parse: cachehelpers-https.conf is accepted, as shipped and enabled"
else
  echo "squid -k parse: cachehelpers-https.conf not parsed: this Squid is not built with OpenSSL (squid-openssl)"
fi
echo "squid -k parse: the snippets are accepted (the log snippet as shipped and enabled, brenvik-rewrite.conf's YouTube header enabled)"
