#!/bin/sh
# vandrel-storeid with --buckets 3, for helper_bench (which starts its
# programs without arguments): the program beside this script, or
# $VANDREL_STOREID.
#   helper_bench --channel-ids --program storeid=BIN/vandrel-storeid \
#                --program storeid-buckets=bench/storeid_buckets.sh
exec "${VANDREL_STOREID:-$(dirname "$0")/vandrel-storeid}" --buckets 3 "$@"
