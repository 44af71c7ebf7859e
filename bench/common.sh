# Sourced by every bench script before anything else.  Without BENCH_KIND
# the script runs once for each kind of data, the plain and the Romanian
# (bench/mkdata.py says what each holds), and prints each one's figures
# under its name; BENCH_KIND=plain or BENCH_KIND=romanian runs one.
if [ -z "${BENCH_KIND:-}" ]; then
	for BENCH_KIND in plain romanian; do
		export BENCH_KIND
		printf '=== %s data\n\n' "$BENCH_KIND"
		bash "$0" "$@"
		echo
	done
	exit 0
fi
kind=$BENCH_KIND
case $kind in
plain | romanian) ;;
*)
	echo "BENCH_KIND is plain or romanian, not $kind" >&2
	exit 2
	;;
esac

# N records of this kind to FILE; with "quoted", every address needs quotes.
mkdata() { python3 bench/mkdata.py "$1" "$2" "$kind" ${3:+"$3"}; }

# The three figures of the load average.
load() { cut -d' ' -f1-3 /proc/loadavg; }

# "MIN MEDIAN MAX" in seconds of wall times given in microseconds.
stats() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f %.3f %.3f", a[1] / 1e6, a[int((NR + 1) / 2)] / 1e6, a[NR] / 1e6 }'; }
