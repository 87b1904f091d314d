# SPDX-License-Identifier: ISC
# start WHERE: for the probe to run in WHERE, the directory to start in
# ($in) and the command ($cmd): "@" in the mount's runs is WHERE.
start() { in=$1 cmd=/run/mkdir-probe && [ -z "$run" ] || in=/ cmd=${run//@/$1}; }

# probe WHERE USER [TIMEOUT]: the probe, started in WHERE as USER, or
# by the holder NAME for "held:NAME"; $got says what it did.
probe() {
	local h=/run/${1#held:} in cmd as=(setpriv --reuid="$2" --regid="$2" --clear-groups)
	status=0
	case $1 in
	held:*)
		echo "${3:-60}" >"$h.go"
		for _ in $(seq 600); do [ -e "$h.status" ] || sleep 0.2; done
		status=$(cat "$h.status" 2>/dev/null || echo "none after 120 s")
		cp "$h.out" /run/out && cp "$h.err" /run/err
		;;
	*)
		# the outer timeout for a cd that blocks, which is not the probe
		start "$1" && timeout -s KILL 90 bash -c 'cd "$1" && shift && exec timeout -k 2 "$@"' \
			- "$in" "${3:-60}" "${as[@]}" $cmd \
			>/run/out 2>/run/err </dev/null || status=$?
		;;
	esac
	got="printed '$(tr '\n' '|' </run/out)', exit $status, stderr '$(head -c 200 /run/err)'"
}

# race USER Z OTHERS WHERE...: 20 runs as USER at once, shared out over
# each WHERE: fail unless 1 to Z print 0 and the rest one of OTHERS
# (N,...); $zeros says how many printed 0.
race() {
	local z=$2 others=,$3, k where v in cmd pids=() as=(setpriv --reuid="$1" --regid="$1" --clear-groups)
	shift 3
	for k in $(seq $((20 / $#))); do
		for where; do
			start "$where" && (cd "$in" && exec "${as[@]}" $cmd) >"/run/race.${#pids[@]}" 2>&1 </dev/null &
			pids+=($!)
		done
	done
	wait "${pids[@]}"
	got=$(cat /run/race.*)
	rm -f /run/race.*
	zeros=$(grep -cx 0 <<<"$got")
	for v in $got; do
		[ "$v" = 0 ] || [ "${others#*,"$v",}" != "$others" ] || zeros=bad
	done
	[ "$(wc -l <<<"$got")" = 20 ] && [ "$zeros" != bad ] && [ "$zeros" -ge 1 ] && [ "$zeros" -le "$z" ] ||
		{ echo "counts and values: $(sort -n <<<"$got" | uniq -c | xargs)"; return 1; }
}

# listing DIR: what DIR holds, on one line.
listing() { ls -A -- "$1" 2>&1 | paste -s -d ' '; }

# check FS MOUNT USER DIR WANT MODE OWNER SMODE SOWNER: make the row's
# directory, run the probe there, and say why not when it went otherwise.
check() {
	local fs=$1 mount=$2 user=$3 dir=$4 want=$5 mode=$6 owner=$7 smode=$8 sowner=$9
	local at=/mnt/$fs/$mount back srv where before=unchecked run
	back=${backing[$mount]-${backing["*"]-$at}} run=${runs[$mount]-}
	srv=${server[$mount]-${server["*"]-$back}}
	case $dir in
	.) where=$at ;;
	held) where=held:$fs-$mount ;;
	=*) where=$at/${dir#=} back=$back/${dir#=} srv=$srv/${dir#=} ;;
	*)
		local spec=${dir%%/*} entry= attrs= uid=
		[ "$spec" = "$dir" ] || entry=${dir#*/}
		[ "${spec#*:}" = "$spec" ] || uid=${spec#*:} spec=${spec%:*}
		[ "${spec#*,}" = "$spec" ] || attrs=${spec#*,} spec=${spec%%,*}
		where=$at/case$i back=$back/case$i srv=$srv/case$i
		mkdir "$back" || return
		[ "$spec" = - ] || chmod "$spec" "$back" || return
		[ -z "$attrs" ] || chattr "+$attrs" "$back" || return
		[ -z "$uid" ] || chown "$uid:$uid" "$back" || return
		[ -z "$entry" ] || mkdir "$back/$entry" || return
		before=$entry
		;;
	esac
	case $want in
	race*)
		local z others k wheres=("$where") round
		race_spec "$want"
		[ "$mount" = "${mount#*+}" ] ||
			wheres=("/mnt/$fs/${mount%+*}/${dir#=}" "/mnt/$fs/${mount#*+}/${dir#=}")
		[ "$z" != 1 ] || { race "$user" 1 "$others" "${wheres[@]}"; return; }
		for k in $(seq 10); do
			round=()
			for where in "${wheres[@]}"; do round+=("$where/$k"); done
			race "$user" "$z" "$others" "${round[@]}" || { echo "in round $k"; return 1; }
			[ "$zeros" -lt "$z" ] || return 0
		done
		echo "no round of 10 showed $z 0s"
		return 1
		;;
	sigterm | sigkill)
		probe "$where" "$user" 5
		[ "$status" = "$([ $want = sigterm ] && echo 124 || echo 137)" ] && [ ! -s /run/out ] && return
		echo "$got" && return 1
		;;
	E*) want=${!want} ;;
	esac
	[ "$before" != unchecked ] || [ "$dir" = held ] || [ "$srv" = "$where" ] ||
		before=$(listing "$srv")
	local start=$SECONDS
	probe "$where" "$user"
	printf '%s\n' "$want" | cmp -s - /run/out && [ ! -s /run/err ] && [ "$status" = 0 ] ||
		{ echo "$got after $((SECONDS - start)) s"; return 1; }
	if [ "$want" = 0 ]; then
		made "$where/hue" "$mode" "$owner" && made "$srv/hue" "$smode" "$sowner"
	elif [ "$before" != unchecked ] && [ "$(listing "$srv")" != "$before" ]; then
		echo "$srv holds '$(listing "$srv")', not '$before'"
		return 1
	fi
}

# made PATH MODE OWNER: PATH is a directory of MODE and OWNER ("-": any).
made() {
	[ "$2" = - ] || [ "$(stat -c '%F %a %u' "$1")" = "directory $2 $3" ] ||
		{ echo "$1: $(stat -c '%F %a %u' "$1")"; return 1; }
}

