#!/usr/bin/env bash
# Checks a built .deb as a distribution would, then unpacks it into a scratch root and
# runs what it installed: tarvelo-batch --version; a batch pass over a two-site list in
# a fresh HOME, which must create the user's data folder and write the history there;
# the same program copied beside a "portable" marker, which must keep its history
# beside itself; and the window, offscreen, for a moment from that HOME.
# Nothing reaches the network: every request goes to a proxy on a closed local port.
# Usage: scripts/check-package.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

echo "--- lintian"
# Errors fail the run; warnings and notes are listed (CONTRIBUTING says why each is kept).
status=0
lintian_out=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[[ $status -eq 0 ]] || fail "lintian reports errors"

root=$scratch/root
dpkg -x "$deb" "$root"
echo "--- desktop-file-validate"
desktop_out=$(desktop-file-validate "$root"/usr/share/applications/*.desktop 2>&1) || fail "$desktop_out"
# The two main categories are asked for; a hint about them is not a fault.
if grep -v 'contains more than one main category' <<<"$desktop_out" | grep -q .; then
  fail "$desktop_out"
fi
echo "${desktop_out:-clean}"
echo "--- appstreamcli validate"
appstreamcli validate --no-net --strict --pedantic "$root"/usr/share/metainfo/*.metainfo.xml

echo "--- installed programs"
bin=$root/usr/bin
version=$("$bin/tarvelo-batch" --version)
[[ $version == "tarvelo-batch 1.0" ]] || fail "--version said \"$version\""
echo "$version"
# Every option the program's help names is in its manual page.
manual=$(gzip -dc "$root/usr/share/man/man1/tarvelo-batch.1.gz" | sed 's/\\-/-/g')
for option in $("$bin/tarvelo-batch" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$option" <<<"$manual" || fail "the manual page of tarvelo-batch does not name $option"
done

# Two sites (GBK, CR LF; 空 is the keyword of a site without any), and settings that
# send every request to a proxy nobody listens on: each look-up fails at once.
printf 'example.com|\xbf\xd5\r\nexample.org|\xbf\xd5\r\n' >"$scratch/two-sites.txt"
cat >"$scratch/offline.toml" <<'TOML'
[proxies]
list = ["http://127.0.0.1:9"]
rest_after_failures = 100
rest_s = 0
TOML
run_batch() { # HOME, program; exit 1 (sites failed) is the expected outcome
  local status=0
  HOME=$1 XDG_DATA_HOME='' timeout 60 "$2" --list "$scratch/two-sites.txt" --settings "$scratch/offline.toml" \
    --only 网站ip --threads 2 2>"$scratch/batch.log" || status=$?
  cat "$scratch/batch.log"
  [[ $status -eq 0 || $status -eq 1 ]] || fail "tarvelo-batch ended with $status"
}
holds_history_of_both() {
  [[ -s $1 ]] || fail "no history at $1"
  for site in example.com example.org; do
    grep -saq "$site" "$1" "$1-wal" || fail "$1 does not hold $site"
  done
}

home=$scratch/home
mkdir -p "$home"
run_batch "$home" "$bin/tarvelo-batch"
data=$home/.local/share/tarvelo
[[ -d $data ]] || fail "the data folder $data was not created"
[[ $(stat -c %a "$data") == 700 ]] || fail "the data folder is mode $(stat -c %a "$data"), not 700"
cmp -s "$data/配置.txt" "$root/usr/share/tarvelo/配置.txt" || fail "the data folder has no copy of the sample list"
holds_history_of_both "$data/tarvelo.db"
echo "user data folder: $(cd "$data" && ls | tr '\n' ' ')"

portable=$scratch/portable
mkdir -p "$portable" "$scratch/home2"
cp "$bin/tarvelo-batch" "$portable/"
touch "$portable/portable"
run_batch "$scratch/home2" "$portable/tarvelo-batch"
holds_history_of_both "$portable/tarvelo.db"
[[ ! -e $scratch/home2/.local ]] || fail "a portable copy wrote into the home folder"
echo "portable folder: $(cd "$portable" && ls | tr '\n' ' ')"

# The window has no way to end by itself: still running after 3 s (timeout's 124) is
# the pass; a crash or an early exit is not.
status=0
HOME=$home QT_QPA_PLATFORM=offscreen timeout 3 "$bin/tarvelo" >"$scratch/window.log" 2>&1 || status=$?
if [[ $status -ne 124 ]]; then
  cat "$scratch/window.log"
  fail "the window ended with $status within 3 s"
fi
echo "window: ran offscreen for 3 s"
echo "installed size: $(dpkg-deb -f "$deb" Installed-Size) KiB"
