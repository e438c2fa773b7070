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
./etc/logrotate.d/pellax
./usr/bin/pellax
./usr/bin/pellax-cmd
./usr/bin/pellax-host
./usr/share/doc/pellax/copyright
./usr/share/doc/pellax/examples/PELLAX.CFG.sample
./usr/share/man/man1/pellax-cmd.1
./usr/share/man/man1/pellax-host.1
./usr/share/man/man1/pellax.1
FILES
)
[ "$files" = "$want" ] || problem "files differ:$(diff <(echo "$want") <(echo "$files") | sed 's/^/ /')"
listing=$(dpkg-deb -c "$deb")
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/pellax$' <<< "$listing" \
  || problem "./usr/bin/pellax is not an executable of root's"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pellax ] || problem "Package: $(field Package)"
[ "$(field Version)" = 2.0.0 ] || problem "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture: $(field Architecture)"
depends=$(field Depends)
for want in 'unzip' 'zip' 'libc6 (>= ' 'libstdc++6 (>= '; do
  case ", $depends," in *", $want"*) ;; *) problem "Depends lacks $want: $depends" ;; esac
done
[ "$(field Recommends)" = "clamav | clamdscan" ] || problem "Recommends: $(field Recommends)"
# 7z is suggested by the name of the package that gives it on this release.
sevenzip=$(dpkg-query -S /usr/bin/7z 2>/dev/null | cut -d: -f1)
[ -n "$sevenzip" ] || problem "no package of this machine gives /usr/bin/7z"
for want in "$sevenzip" arj lhasa unar; do
  case ", $(field Suggests)," in *", $want,"*) ;; *) problem "Suggests lacks $want" ;; esac
done
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/logrotate.d/pellax ] \
  || problem "/etc/logrotate.d/pellax is no conffile"
# The files are the tree's own.
tmp=$dir/unpacked
dpkg-deb -x "$deb" "$tmp"
cmp -s "$tmp/etc/logrotate.d/pellax" "$source/packaging/logrotate/pellax" \
  || problem "the logrotate file is not packaging/logrotate/pellax"
cmp -s "$tmp/usr/share/doc/pellax/examples/PELLAX.CFG.sample" \
  "$source/packaging/PELLAX.CFG.sample" || problem "the sample PELLAX.CFG differs"
version=$("$tmp/usr/bin/pellax" --version)
grep -q '^PELLAX v2.00 (build ' <<< "$version" \
  || problem "the packaged pellax does not run"
rm -rf "$dir"
[ $fail = 0 ] && echo "package test: $(basename "$deb") holds what it should"
exit $fail
