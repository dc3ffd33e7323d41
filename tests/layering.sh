#!/usr/bin/env bash
# Fails when a file includes a header of a layer it may not use:
#   platform <- report <- master <- driver, platform <- text <- master,
#   and platform <- text <- zelmsort,
# where zelm's side knows of zelmsort only the contract between the two; the
# cluster program (zelm-mpi) stands on both.
cd "${1:-$(dirname "$0")/..}" || exit 2
declare -A allowed=(
  [platform]="platform"
  [report]="report platform"
  [text]="text platform"
  [master]="master text report platform zelmsort/sort_program.h"
  [driver]="driver master text report platform zelmsort/sort_program.h"
  [zelmsort]="zelmsort text platform"
  [cluster]="cluster driver master text report platform zelmsort"
)
status=0
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line include; do
    header=${include#*\"}
    header=${header%\"*}
    used=${header%%/*}
    if [[ " ${allowed[$folder]} " != *" $used "* && " ${allowed[$folder]} " != *" $header "* ]]; then
      echo "$file:$line: $folder may not include $header"
      status=1
    fi
  done < <(grep -Hn '#include "' "$folder"/*.h "$folder"/*.cc 2>/dev/null)
done
[ $status -eq 0 ] && echo "every include points down the layers"
exit $status
