# SPDX-License-Identifier: ISC
# The container image ($IMAGE, the OCI archive that packaging/release
# makes) run by podman as root, in a store of the test's own: nothing is
# left in the machine's images, containers, pods or volumes. What it
# gives on volumes is a family of the file-system cases ([rootful]).

load helpers

setup() {
	[ "$(id -u)" = 0 ] || skip "podman runs containers here as root only"
	command -v podman >/dev/null || skip "podman is missing: apt-get install podman runc"
	[ -n "${IMAGE:-}" ] ||
		skip "no image: configure with -DMKDIR_PROBE_IMAGE=OUTDIR/mkdir-probe-VERSION-oci.tar from packaging/release"
	scratch
	# A pod's network namespace makes podman create /run/netns and
	# bind-mount it onto itself, which outlives the pod: teardown undoes
	# both if it was not there.
	netns_existed=0
	[ ! -e /run/netns ] || netns_existed=1
	podman_store "$top"
	name=$("${podman[@]}" load -q -i "$IMAGE" | sed -n 's/^Loaded image: //p')
	[ -n "$name" ]
	"${podman[@]}" run --rm "$name" >/dev/null 2>"$top/err" ||
		skip "podman cannot run a container here: $(tail -n 1 "$top/err")"
}

teardown() {
	[ -n "${top:-}" ] || return 0
	"${podman[@]}" pod rm -af -t 0 >/dev/null 2>&1 || true
	"${podman[@]}" rm -af -t 0 >/dev/null 2>&1 || true
	# whatever podman left mounted in the test's store, innermost first
	findmnt -rn -o TARGET | grep "^$top/" | sort -r | xargs -r umount || true
	if [ "$netns_existed" = 0 ] && [ -d /run/netns ]; then
		findmnt -rn -o TARGET | grep '^/run/netns\(/\|$\)' | sort -r | xargs -r umount || true
		rmdir /run/netns || true
	fi
	podman_unstore
	rm -rf "$top"
}

@test "container: the manifest for every platform runs, emulated where foreign, and prints 0" {
	grep -v '^#' "$BATS_TEST_DIRNAME/../cmake/architectures" |
		while read -r arch gnu musl platform rpm; do
			"${podman[@]}" rmi -af >/dev/null
			got=$("${podman[@]}" run --rm -q --platform "$platform" "oci-archive:$IMAGE" 2>"$top/err") || true
			ran=$("${podman[@]}" image inspect -f '{{.Os}}/{{.Architecture}}' \
				"$("${podman[@]}" images -q)")
			echo "$platform: ran $ran, printed '$got', stderr: $(cat "$top/err")"
			[ "$got" = 0 ]
			[[ $platform == "$ran"* ]]
		done
}

@test "container: the Kubernetes pod logs 0, and 17 when played again on the same volume" {
	pod=$BATS_TEST_DIRNAME/../packaging/pod.yaml
	grep -qxF "      image: $name" "$pod" || {
		echo "$pod does not name $name"
		return 1
	}
	for want in 0 17; do
		"${podman[@]}" kube play "$pod" >/dev/null
		"${podman[@]}" wait mkdir-probe-probe >/dev/null
		[ "$("${podman[@]}" logs mkdir-probe-probe)" = "$want" ]
		"${podman[@]}" kube down "$pod" >/dev/null
	done
	"${podman[@]}" volume rm mkdir-probe-data
}
