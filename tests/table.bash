# SPDX-License-Identifier: ISC
# The file-system cases: how the tables tests/*.cases read, and what a row
# says. Read this first; row.bash runs a row, run-cases a place's rows.
#
# A table is a run of families. "[FAMILY] WHERE" starts one: the engine
# loads tests/fs/FAMILY and runs its `setup` on WHERE, "host" (this
# machine, in the namespaces of tests/host), "guest" (the Debian guest of
# tests/guest) or "guest-user" (that guest, under a QEMU run by a user);
# moving a family is changing that word. "[FAMILY STEP]"
# later runs its setup_STEP, on what came before. Then come rows:
#
#   FS[,FS...] MOUNT USER DIR WANT MODE OWNER SMODE SOWNER WHAT
#
# run once for each FS: the probe, run as the uid USER in a directory of
# the mount /mnt/FS/MOUNT, must print WANT alone, write nothing on
# standard error and exit 0. DIR is
#   MODE[,ATTRS][:UID][/NAME]  a new directory, made as root where the
#                        family says (backing), chmod MODE ("-": none),
#                        chattr +ATTRS, chown UID:UID, with NAME made in it
#   =PATH                PATH in the mount, as the set-up made it
#   .                    the mount's root
#   held                 where the step's set-up left a shell standing
#                        before it stopped a server (see `hold`)
# WANT is a number, or a name for one that differs between architectures
# (EDQUOT), such a row also labelled "errnos"; or
#   race[:Z][/N,...]     20 runs at once (MOUNT "ONE+TWO": 10 through
#                        each): every time at least one and at most Z
#                        (1) print 0, and the rest one of N (17). Where
#                        Z > 1 the race runs in PATH/1, PATH/2, ... up to
#                        PATH/10 until a round shows Z 0s: what only
#                        some runs show is asserted as seen, never as
#                        always.
#   sigterm              blocks until timeout's SIGTERM ends it
#   sigkill              blocks past SIGTERM, until SIGKILL
# For a 0, MODE and OWNER are hue's mode (as stat's %a) and owner's uid
# through the mount, SMODE and SOWNER on the server's side; "-": not
# checked. After a failure, the server's side of the directory must hold
# what it held before. WHAT, the rest of the line, names the case.

# rows: every section and row of the tables, a line each, as "WHERE
# FAMILY STEP" (STEP "-" where the family starts) and "WHERE FAMILY STEP
# FS MOUNT USER DIR WANT MODE OWNER SMODE SOWNER WHAT".
rows() {
	local line where= family= step fss rest fs re='^\[([a-z0-9-]+)( ([a-z]+))?\]( (host|guest|guest-user))?$'
	cat "$here"/*.cases | while read -r line; do
		case $line in
		'#'* | '') ;;
		'['*)
			[[ $line =~ $re ]] && step=${BASH_REMATCH[3]:--} &&
				if [ "$step" = - ]; then
					family=${BASH_REMATCH[1]} where=${BASH_REMATCH[5]}
					[ -n "$where" ]
				else
					[ "${BASH_REMATCH[1]}" = "$family" ] && [ -z "${BASH_REMATCH[5]}" ]
				fi ||
				{ echo "run-cases: not \"[FAMILY] host|guest|guest-user\" nor a step of [$family]: $line" >&2; return 1; }
			echo "$where $family $step"
			;;
		*)
			read -r fss rest <<<"$line" && for fs in ${fss//,/ }; do echo "$where $family $step $fs $rest"; done
			;;
		esac
	done
}

# race_spec WANT: the most runs that may print 0 ($z), and the numbers
# that the others may print ($others), of a race.
race_spec() {
	z=${1#race} others=17
	case $z in */*) others=${z#*/} z=${z%%/*} ;; esac && z=${z#:} && z=${z:-1}
}

# describe USER WANT MODE OWNER SMODE SOWNER WHAT...: what a row gives, in
# words, for its test's name and for the atlas: $tag, the number (or the
# name, or "race" or "blocks"), and $text.
describe() {
	local user=$1 want=$2 mode=$3 owner=$4 smode=$5 sowner=$6 z others m
	shift 6
	tag=$want text=$*
	case $want in
	race*)
		race_spec "$want"
		tag=race text+=", of 20 runs at once, "
		if [ "$z" = 1 ]; then text+="one prints 0"; else text+="one or $z print 0 ($z seen within 10 rounds)"; fi
		text+=", the rest ${others//,/ or }"
		;;
	sigterm) tag=blocks text+=", until SIGTERM ends it" ;;
	sigkill) tag=blocks text+=", SIGTERM does not end it, SIGKILL does" ;;
	esac
	[ "$mode" = - ] || { printf -v m %03o $((8#$mode)) && text+=", hue $m"; }
	[ "$mode" = - ] || [ "$owner" = "$user" ] || text+=", owned by $owner"
	[ "$smode" = - ] || { printf -v m %03o $((8#$smode)) && text+=", on the server $m, owned by $sowner"; }
}
