#!/usr/bin/env bash
# check-feed on a 20,000-item appcast read from a file (no downloads): once with every version
# distinct, once with every item at one version. Prints time and peak memory of each.
# Goal: under 3 s each.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
cmake --build "$build_dir" --target tarnwick-cli >/dev/null

feed="$data_dir/feed-20000.xml"
same="$data_dir/feed-20000-one-version.xml"
if [ ! -f "$feed" ]; then
  python3 - "$feed" "$same" <<'PY'
import sys
def write(path, version):
    items = []
    for i in range(20000):
        items.append(
            f'<item><title>V{i}</title><sparkle:version>{version(i)}</sparkle:version>'
            f'<sparkle:shortVersionString>1.{i}</sparkle:shortVersionString>'
            f'<enclosure url="https://e.com/A-{i}.zip" length="{1000 + i}" type="application/octet-stream" '
            f'sparkle:edSignature="{"A" * 86}=="/></item>')
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0" '
                  'xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>'
                  '<title>App</title>\n' + "\n".join(items) + "\n</channel></rss>\n")
write(sys.argv[1], lambda i: 20000 - i)
write(sys.argv[2], lambda i: 7)
PY
fi

cli="$build_dir/bin/tarnwick-cli"
runs=${RUNS:-3}
best_of "$runs" "distinct versions" "$cli" check-feed "$feed" --no-downloads
# Repeated versions are failures: the exit status is 1 by design.
best_of "$runs" "one version 20,000 times" sh -c '"$0" check-feed "$1" --no-downloads; [ $? -le 1 ]' "$cli" "$same"
