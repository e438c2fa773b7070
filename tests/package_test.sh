#!/usr/bin/env bash
# The Debian package test (ctest PackageTest): builds the package with
# scripts/package into DIR and checks its name, its files (dpkg-deb -c) and
# its control fields (dpkg-deb -f) against what the README's install section
# promises.
#   tests/package_test.sh DIR
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
rm -rf "$dir"
log=$dir.log
"$source/scripts/package" "$dir" > "$log" 2>&1 || { cat "$log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$dir/pellax_2.0.0_${arch}.deb
fail=0
problem() { echo "package test: $*"; fail=1; }
[ "$(tail -n 1 "$log")" = "$deb" ] || problem "scripts/package did not make $deb: $(tail -n 1 "$log")"
[ -f "$deb" ] || { cat "$log"; exit 1; }

# Every file the package holds, and nothing else (directories left out).
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
want=$(sort <<'FILES'
./usr/bin/pellax
./usr/bin/pellax-cmd
./usr/bin/pellax-host
./usr/lib/systemd/system/pellax-sweep@.service
./usr/lib/systemd/system/pellax-sweep@.timer
./usr/share/doc/pellax/changelog.gz
./usr/share/doc/pellax/README.Debian
./usr/bin/pellax-list
./usr/share/doc/pellax/copyright
./usr/share/doc/pellax/examples/PELLAX.CFG.sample
./usr/share/doc/pellax/examples/logrotate.pellax
./usr/share/doc/pellax/examples/pellax.env.sample
./usr/share/man/man1/pellax-cmd.1.gz
./usr/share/man/man1/pellax-host.1.gz
./usr/share/man/man1/pellax-list.1.gz
./usr/share/man/man1/pellax.1.gz
./usr/share/man/man5/pellax.cfg.5.gz
FILES
)
[ "$files" = "$want" ] || problem "files differ:$(diff <(echo "$want") <(echo "$files") | sed 's/^/ /')"
listing=$(dpkg-deb -c "$deb")
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/pellax$' <<< "$listing" \
  || problem "./usr/bin/pellax is not an executable of root's"

# The note that reserves the unpackers' ID range.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/pellax/README.Debian \
  | grep -q '^    2000000000-2000065535 ' || problem "README.Debian does not reserve the unpack IDs"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pellax ] || problem "Package: $(field Package)"
[ "$(field Version)" = 2.0.0 ] || problem "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture: $(field Architecture)"
depends=$(field Depends)
for want in 'unzip' 'zip' 'jq' 'unar' 'libarchive13' 'libc6 (>= ' 'libstdc++6 (>= '; do
  case ", $depends," in *", $want"*) ;; *) problem "Depends lacks $want: $depends" ;; esac
done
[ "$(field Recommends)" = "clamav, clamav-daemon, clamdscan" ] || problem "Recommends: $(field Recommends)"
# 7z is suggested by the name of the package that gives it on this release.
sevenzip=$(dpkg-query -S /usr/bin/7z 2>/dev/null | cut -d: -f1)
[ -n "$sevenzip" ] || problem "no package of this machine gives /usr/bin/7z"
for want in "$sevenzip" arj lhasa nomarch; do
  case ", $(field Suggests)," in *", $want,"*) ;; *) problem "Suggests lacks $want" ;; esac
done
# Nothing in /etc: an upgrade never stops at a changed conffile.
dpkg-deb -I "$deb" conffiles > /dev/null 2>&1 && problem "the package has conffiles"
# Debian's own checker: no error, no warning.
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || problem "lintian:
$lint"
# The files are the tree's own.
tmp=$dir/unpacked
dpkg-deb -x "$deb" "$tmp"
cmp -s "$tmp/usr/share/doc/pellax/examples/logrotate.pellax" "$source/packaging/logrotate/pellax" \
  || problem "the logrotate file is not packaging/logrotate/pellax"
cmp -s "$tmp/usr/share/doc/pellax/examples/PELLAX.CFG.sample" \
  "$source/packaging/PELLAX.CFG.sample" || problem "the sample PELLAX.CFG differs"
# The sweep's units, as systemd reads them: an instance for /srv/bbs, the
# program the packaged pellax (systemd checks that it is executable).
units=$dir/units
mkdir -p "$units"
for unit in service timer; do
  sed "s|/usr/bin/pellax|$tmp/usr/bin/pellax|g" \
    "$tmp/usr/lib/systemd/system/pellax-sweep@.$unit" > "$units/pellax-sweep@srv-bbs.$unit"
done
verified=$(cd "$units" && MANPATH=$tmp/usr/share/man systemd-analyze verify \
  ./pellax-sweep@srv-bbs.service ./pellax-sweep@srv-bbs.timer 2>&1) \
  || problem "systemd-analyze verify failed: $verified"
[ -z "$verified" ] || problem "systemd-analyze verify warns: $verified"
for page in pellax.1 pellax-host.1 pellax-cmd.1 pellax-list.1; do
  zcat "$tmp/usr/share/man/man1/$page.gz" | cmp -s - "$source/docs/$page" \
    || problem "$page.gz is not docs/$page"
done
version=$("$tmp/usr/bin/pellax" --version)
grep -q '^PELLAX v2.00 (build ' <<< "$version" \
  || problem "the packaged pellax does not run"
rm -rf "$dir"
[ $fail = 0 ] && echo "package test: $(basename "$deb") holds what it should"
exit $fail
