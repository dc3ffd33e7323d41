#!/usr/bin/env bash
# Fails when a file includes a header of a layer it may not use:
#   platform <- report <- text <- master <- driver, and platform <- text <- zelmsort.
cd "${1:-$(dirname "$0")/..}" || exit 2
declare -A allowed=(
  [platform]="platform"
  [report]="report platform"
  [text]="text report platform"
  [master]="master text report platform"
  [driver]="driver master text report platform"
  [zelmsort]="zelmsort text platform"
)
status=0
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line include; do
    used=${include#*\"}
    used=${used%%/*}
    if [[ " ${allowed[$folder]} " != *" $used "* ]]; then
      echo "$file:$line: $folder may not include $used: $include"
      status=1
    fi
  done < <(grep -Hn '#include "' "$folder"/*.h "$folder"/*.cc 2>/dev/null)
done
[ $status -eq 0 ] && echo "every include points down the layers"
exit $status
