#!/usr/bin/env bash
# Checks the shipped alert rules: promtool's syntax check and unit tests; every metric the rules
# and their annotations name, and every label they select or group by, against what a running
# update-server exports (so a renamed metric or label fails here); the README's Prometheus
# configuration, loaded with the rules beside it, as a studio copies them; and the rule the
# README quotes, line for line against the file. The README's metric table against the page:
# every metric the server exports has a row, and the causes and limits it lists are the page's.
# The shipped Grafana dashboard: each of its queries run by a real Prometheus (PROMETHEUS, where
# given) that scrapes the server, each one answering with a series.
# The README's configuration scrapes every metrics address the serving unit (UNIT) and the README
# give.
#   alert_rules.sh PROMTOOL UPDATE_SERVER FETCH_MANY RULES RULES_TEST README DASHBOARD UNIT
#                  [PROMETHEUS]
set -euo pipefail
source "$(dirname "$0")/../../scripts/wait_until.sh"
promtool=$1 server=$2 fetch=$3 rules=$4 rules_test=$5 readme=$6 dashboard=$7 unit=$8
prometheus=${9:-}
work=$(mktemp -d)
server_pid=
prometheus_pid=
cleanup() {
  [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null || true
  [ -z "$prometheus_pid" ] || kill -KILL "$prometheus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$promtool" check rules "$rules"
"$promtool" test rules "$rules_test"

# A real server's page, after two players at one address fetched the same file of one release:
# the second is a repeat, so the repeat-fetch metrics have samples and their labels show.
mkdir -p "$work/game/data"
echo "map" >"$work/game/data/map.pak"
"$server" publish --store "$work/store" "$work/game" >/dev/null
"$server" serve --store "$work/store" --listen 127.0.0.1:0 --metrics 127.0.0.1:0 --threads 1 \
  2>"$work/server.log" &
server_pid=$!
wait_until 30 "the server's metrics address" grep -q '^metrics on ' "$work/server.log"
port=$(sed -n 's|^serving release .* on 127.0.0.1:\([0-9]*\)$|\1|p' "$work/server.log")
metrics_port=$(sed -n 's|^metrics on http://127.0.0.1:\([0-9]*\)/metrics$|\1|p' "$work/server.log")
[ -n "$port" ] && [ -n "$metrics_port" ] || fail "no addresses in the log: $(cat "$work/server.log")"
scrape() {
  python3 -c 'import sys, urllib.request
sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' \
    "http://127.0.0.1:$metrics_port/metrics" >"$work/metrics.txt"
}
"$fetch" "$port" 2 "$work/players" >"$work/fetch.out" 2>&1 || fail "fetch: $(cat "$work/fetch.out")"
repeat_seen() { scrape && grep -q '^update_server_repeat_fetches_total{' "$work/metrics.txt"; }
wait_until 30 "a repeat fetch on the metrics page" repeat_seen

python3 - "$rules" "$work/metrics.txt" <<'PY'
import re, sys
rules_text = open(sys.argv[1], encoding="utf-8").read()
page = open(sys.argv[2], encoding="utf-8").read()
# What the server exports: each metric's type line, and the labels and values of its samples.
exported = set(re.findall(r"^# TYPE (\w+) ", page, re.M))
samples = {}
for name, labels in re.findall(r"^(\w+)\{(.*)\} ", page, re.M):
    for label, value in re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', labels):
        samples.setdefault(name, {}).setdefault(label, set()).add(value)
# Labels that Prometheus adds to every series it scrapes, and the one metric of its own used.
target_labels = {"job", "instance"}
prometheus_own = {"up"}
faults = []
named = set(re.findall(r"\bupdate_server_\w+", rules_text))
if not named:
    faults.append("the rules name no update_server metric")
for name in sorted(named - exported):
    faults.append(f"{name} is not exported by update-server")
for line in re.findall(r"^\s*expr: (.*(?:\n[ ]{10}.*)*)", rules_text, re.M):
    expr = line
    for name in set(re.findall(r"\b([a-z_]+)\{", expr)) - exported - prometheus_own:
        faults.append(f"{name} (in {expr.strip()}) is neither update-server's nor Prometheus' own")
    # Each selector's label values, each one a sample of that metric shows.
    for name, matchers in re.findall(r"\b(update_server_\w+)\{([^}]*)\}", expr):
        for label, op, value in re.findall(r'(\w+)\s*(=~|!~|!=|=)\s*"([^"]*)"', matchers):
            if label in target_labels:
                continue
            have = samples.get(name, {}).get(label, set())
            wanted = value.split("|") if op in ("=~", "!~") else [value]
            for each in wanted:
                if each not in have:
                    faults.append(f'{name}{{{label}="{each}"}} is not on the page (it has {sorted(have)})')
    # The labels grouped by over a metric, each one its samples carry.
    for labels, name in re.findall(r"by \(([^)]*)\) \((?:\w+\()?(update_server_\w+)", expr):
        for label in (l.strip() for l in labels.split(",")):
            if label not in target_labels and label not in samples.get(name, {}):
                faults.append(f"{name} has no label {label} to group by")
for fault in faults:
    print("FAIL:", fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY
echo "every metric and label the rules use is on the server's page ($(grep -c '^# TYPE' "$work/metrics.txt") metrics)"

# The README's Prometheus configuration, with the rules file beside it as the README says.
python3 - "$readme" "$rules" "$work/prometheus" "$unit" <<'PY'
import os, re, sys, textwrap
readme = open(sys.argv[1], encoding="utf-8").read()
rules = open(sys.argv[2], encoding="utf-8").read()
folder = sys.argv[3]
blocks = re.findall(r"```yaml\n(.*?)```", readme, re.S)
configs = [b for b in blocks if "scrape_configs:" in b]
quoted = [b for b in blocks if "- alert:" in b]
if len(configs) != 1 or len(quoted) != 1:
    sys.exit(f"FAIL: the README has {len(configs)} Prometheus configurations and "
             f"{len(quoted)} quoted rules, one of each expected")
os.makedirs(folder)
with open(os.path.join(folder, "prometheus.yml"), "w", encoding="utf-8") as out:
    out.write(configs[0])
# Every metrics address the README's units and recipes serve on is one of its targets.
served = set(re.findall(r"--metrics (\d+\.\d+\.\d+\.\d+:\d+)", readme + open(sys.argv[4]).read()))
targets = set(re.findall(r'"(\d+\.\d+\.\d+\.\d+:\d+)"', configs[0]))
if not served or served - targets:
    sys.exit(f"FAIL: the README's configuration scrapes {sorted(targets)}, the units serve "
             f"metrics on {sorted(served)}")
names = re.findall(r"^rule_files: \[(.*)\]$", configs[0], re.M)
if names != [os.path.basename(sys.argv[2])]:
    sys.exit(f"FAIL: the README's configuration loads {names}, not the shipped rules file")
with open(os.path.join(folder, names[0]), "w", encoding="utf-8") as out:
    out.write(rules)
# The quoted rule: the same lines as the file's, from its "- alert:" line to the next rule.
block = textwrap.dedent(quoted[0]).splitlines()
lines = rules.splitlines()
starts = [i for i, line in enumerate(lines) if line.strip() == block[0].strip()]
if len(starts) != 1:
    sys.exit(f"FAIL: the README quotes '{block[0].strip()}', found {len(starts)} times in the file")
end = starts[0] + 1
while end < len(lines) and lines[end].strip() and not lines[end].lstrip().startswith("- alert:"):
    end += 1
in_file = textwrap.dedent("\n".join(lines[starts[0]:end])).splitlines()
if block != in_file:
    sys.exit("FAIL: the README's rule differs from the file's:\n" + "\n".join(block) +
             "\n--- in the file:\n" + "\n".join(in_file))
# The README's table of the alerts: the file's, in its order.
rows = re.search(r"^\| alert \| fires when \|\n\|---\|---\|\n((?:\|.*\n)*)", readme, re.M)
table = re.findall(r"^\| `(\w+)` \|", rows.group(1) if rows else "", re.M)
alerts = re.findall(r"^\s*- alert: (\w+)$", rules, re.M)
if table != alerts:
    sys.exit(f"FAIL: the README's table lists {table}, the file {alerts}")
print(f"the README quotes {block[0].strip()} as the file has it, and lists its {len(alerts)} alerts")
PY
"$promtool" check config "$work/prometheus/prometheus.yml"

# The README's metric table: a row for every metric on the page, and the causes and limits the
# page shows, no more and no fewer.
python3 - "$readme" "$work/metrics.txt" <<'PY'
import re, sys
readme = open(sys.argv[1], encoding="utf-8").read()
page = open(sys.argv[2], encoding="utf-8").read()
rows = re.search(r"^\| metric \| what \|\n\|---\|---\|\n((?:\|.*\n)*)", readme, re.M)
if not rows:
    sys.exit("FAIL: the README has no metric table")
table = rows.group(1)
listed = set(re.findall(r"`(update_server_\w+)", table))
exported = set(re.findall(r"^# TYPE (\w+) ", page, re.M))
faults = [f"{name} is exported but has no row in the README's metric table"
          for name in sorted(exported - listed)]
for metric, label in (("update_server_dialogues_ended_total", "cause"),
                      ("update_server_connections_refused_total", "limit")):
    row = next((line for line in table.splitlines() if line.startswith(f"| `{metric}")), "")
    said = set(re.findall(r"`(\w+)`", row.split("|")[2] if row.count("|") > 2 else ""))
    shown = set(re.findall(rf'^{metric}\{{{label}="(\w+)"\}}', page, re.M))
    if said != shown:
        faults.append(f"the README's {metric} row lists {sorted(said)}, the page {sorted(shown)}")
for fault in faults:
    print("FAIL:", fault, file=sys.stderr)
if faults:
    sys.exit(1)
print(f"the README's metric table has a row for each of the {len(exported)} metrics on the page")
PY

# The dashboard: valid JSON whose every query names metrics of the page; then, where Prometheus is
# installed, each query run against a Prometheus that scrapes this server, each one answering.
python3 - "$dashboard" "$work/metrics.txt" "$work/queries.txt" <<'PY'
import json, re, sys
dashboard = json.load(open(sys.argv[1], encoding="utf-8"))
page = open(sys.argv[2], encoding="utf-8").read()
exported = set(re.findall(r"^# TYPE (\w+) ", page, re.M)) | {"up"}
queries = [t["expr"] for p in dashboard["panels"] for t in p.get("targets", [])]
# The variables' queries: label_values(SELECTOR, LABEL) asks for SELECTOR's series.
for variable in dashboard["templating"]["list"]:
    if variable["type"] == "query":
        found = re.fullmatch(r"label_values\((.*), (\w+)\)", variable["query"]["query"])
        if not found:
            sys.exit(f"FAIL: variable {variable['name']}: {variable['query']['query']}")
        queries.append(found.group(1))
faults = []
for query in queries:
    names = set(re.findall(r"\bupdate_server_\w+", query)) | set(re.findall(r"\b(up)\{", query))
    if not names:
        faults.append(f"{query} selects no metric")
    for name in names - exported:
        faults.append(f"{name} (in {query}) is not on the server's page")
if len(queries) < 10 or faults:
    for fault in faults or ["the dashboard has too few queries"]:
        print("FAIL:", fault, file=sys.stderr)
    sys.exit(1)
# As Grafana sends them with every job and instance chosen, over a scrape every second.
with open(sys.argv[3], "w", encoding="utf-8") as out:
    for query in queries:
        query = query.replace("$job", ".+").replace("$instance", ".+")
        out.write(query.replace("$__rate_interval", "15s") + "\n")
print(f"the dashboard's {len(queries)} queries name metrics of the page")
PY
if [ -z "$prometheus" ]; then
  echo "no Prometheus: the dashboard's queries are not run"
  exit 0
fi
prometheus_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '%s\n' 'global: { scrape_interval: 1s, evaluation_interval: 1s }' 'scrape_configs:' \
  '  - job_name: update-server' \
  "    static_configs: [{ targets: [\"127.0.0.1:$metrics_port\"] }]" >"$work/scrape.yml"
"$prometheus" --config.file="$work/scrape.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prometheus_port" 2>"$work/prometheus.log" &
prometheus_pid=$!
# Each query answered with at least one series; false (saying which did not) until all are.
answered() {
  python3 - "http://127.0.0.1:$prometheus_port" "$work/queries.txt" 2>"$work/unanswered.txt" <<'PY'
import json, sys, urllib.parse, urllib.request
base, queries = sys.argv[1], open(sys.argv[2], encoding="utf-8").read().splitlines()
left = []
for query in queries:
    try:
        url = base + "/api/v1/query?" + urllib.parse.urlencode({"query": query})
        reply = json.load(urllib.request.urlopen(url, timeout=10))
    except Exception as error:  # not up yet, or a query Prometheus refuses (HTTP 400)
        left.append(f"{query}: {error}")
        continue
    if reply.get("status") != "success" or not reply["data"]["result"]:
        left.append(f"{query}: {reply.get('error', 'no series')}")
for query in left:
    print(query, file=sys.stderr)
sys.exit(1 if left else 0)
PY
}
if ! (wait_until 60 "every dashboard query to answer" answered); then
  cat "$work/unanswered.txt" >&2
  fail "the dashboard's queries above found no series ($(tail -3 "$work/prometheus.log"))"
fi
echo "Prometheus answered each of the dashboard's $(wc -l <"$work/queries.txt") queries with a series"
