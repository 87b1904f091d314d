# SPDX-License-Identifier: ISC
# Where tests/examples runs an example: the SETUP of its row made, the
# example run there; its output in $top/out and $top/err, its status in
# $status.

# in_root KIND:PATH[,KIND:PATH...] TEXT: run TEXT with sh in a root of its
# own, each PATH set up as KIND says. Called in mount, PID and network
# namespaces of the run's own, which end its servers.
in_root() {
	local r=$top/root d spec kind path o
	mkdir -p "$r"/{usr,etc,dev,proc,tmp,root,run,opt/bin}
	for d in bin lib lib64 sbin; do ln -s "usr/$d" "$r/$d"; done
	for d in usr etc dev; do mount --rbind "/$d" "$r/$d" || return; done
	mount -t proc proc "$r/proc" && mount -t tmpfs tmp "$r/tmp" && mount -t tmpfs run "$r/run" &&
		ip link set lo up && cp "$PROBE" "$r/opt/bin/mkdir-probe" &&
		cp "$CHECK" "$TEXTFILE" "$here/scrape" "$here/engine" "$here/cluster" "$r/opt/bin" &&
		mkdir "$r/opt/share" && cp "$src"/watch/mkdir-probe.cfg "$src"/watch/mkdir-probe.conf "$r/opt/share" || return
	for spec in ${1//,/ }; do
		kind=${spec%%:*} path=$r${spec#*:}
		mkdir -p "$path"
		case $kind in
		stuck | hung)
			mkdir -p "$top/server$path" || return
			# stuck: stopped; hung: its mkdir never returns, so that the
			# kernel, which has passed it the request, waits past SIGKILL
			if [ $kind = stuck ]; then
				bindfs -f "$top/server$path" "$path" &
			else
				strace -f -o /dev/null -e trace=mkdir,mkdirat -e inject=mkdir,mkdirat:delay_enter=3600000000 \
					bindfs -f "$top/server$path" "$path" &
			fi
			for _ in $(seq 50); do mountpoint -q "$path" && break; sleep 0.1; done
			mountpoint -q "$path" || return
			[ $kind = hung ] || kill -STOP $!
			echo $! >"$r/run/$(basename "$path").pid"
			;;
		*)
			case $kind in
			open) o=mode=1777 ;;
			full) o=mode=1777,nr_inodes=1 ;; # the root takes the one inode
			*) o=mode=755 ;;
			esac
			mount -t tmpfs -o $o example "$path" || return
			[ "$kind" != held ] || mkdir "$path/hue"
			[ "$kind" != ro ] || mount -o remount,ro "$path"
			;;
		esac
		if [ "$kind" = slurm ]; then
			# 127.0.0.2 too: getaddrinfo's AI_ADDRCONFIG, which Slurm asks
			# for, finds no IPv4 address where 127.0.0.1 is the only one;
			# and slurmd reads the processors' topology and cgroups in /sys
			[ -d "$r/etc/slurm" ] && mount -t tmpfs slurm "$r/etc/slurm" &&
				mkdir "$r/sys" && mount --rbind /sys "$r/sys" &&
				ip addr add 127.0.0.2/8 dev lo && chroot "$r" /usr/bin/env -i PATH=/opt/bin:/usr/bin:/usr/sbin \
				cluster || return
		fi
	done
	status=0
	chroot "$r" /usr/bin/env -i PATH=/opt/bin:/usr/bin:/usr/sbin HOME=/root \
		sh -c "backup() { echo backup ran; }; $2" >"$top/out" 2>"$top/err" </dev/null || status=$?
}

# in_system TEXT: run TEXT as the system row says. Called in a mount and
# network namespace of the run's own.
in_system() {
	local r=$top/system
	mkdir "$top/cow" "$r" && mount -t tmpfs cow "$top/cow" && mkdir "$top/cow/upper" "$top/cow/work" &&
		mount -t overlay -o "lowerdir=/,upperdir=$top/cow/upper,workdir=$top/cow/work" system "$r" &&
		mount -t proc proc "$r/proc" && mount --rbind /dev "$r/dev" && mount -t tmpfs tmp "$r/tmp" &&
		mount -t tmpfs run "$r/run" && cp -r "$(dirname "$IMAGE")" "$r/srv/release" || return
	# readable by all, as where it is published: apt reads it as _apt
	chmod -R a+rX "$r/srv/release" || return
	# what dnf finds on an rpm-based system: its release, and where
	# repositories are configured
	mkdir -p "$r/etc/dnf/vars" "$r/etc/yum.repos.d" && echo 1 >"$r/etc/dnf/vars/releasever" || return
	status=0
	chroot "$r" /usr/bin/env -i PATH=/usr/bin:/usr/sbin HOME=/root URL=file:///srv/release \
		sh -c "sudo() { \"\$@\"; }; cd /srv/release && $1" >"$top/out" 2>"$top/err" </dev/null || status=$?
}

# podman_run SETUP TEXT: run TEXT with podman, the release's image loaded.
# Called in a mount namespace of the run's own, where /run is too: a pod
# leaves /run/netns behind, which the container cases would take for the
# machine's.
podman_run() {
	mount -t tmpfs run /run || return
	podman_store "$top"
	"${podman[@]}" load -q -i "$IMAGE" >/dev/null || return
	mkdir -p "$top/work/packaging" "$top/work/vol" && cp "$src/packaging/pod.yaml" "$top/work/packaging" &&
		cd "$top/work" || return
	if [ "$1" = build ]; then
		printf '%s\n' "$2" >Containerfile
		set -- "$1" "podman build -q -t localhost/example . >/dev/null && podman run --rm -v \"\$PWD/vol:/data\" -w /data localhost/example /usr/local/bin/mkdir-probe"
	fi
	podman() { command "${podman[@]}" "$@"; }
	status=0
	eval "$2" >"$top/out" 2>"$top/err" </dev/null || status=$?
}
