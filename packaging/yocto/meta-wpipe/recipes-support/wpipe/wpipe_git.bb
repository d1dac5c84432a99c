SUMMARY = "Hand one short message to the reader of a FIFO"
DESCRIPTION = "wpipe writes its first argument, cut to 128 bytes, to the FIFO \
at a path fixed when it is built, in one write, so that messages from \
concurrent writers never interleave. It opens nothing but a FIFO."
SECTION = "console/utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=bfefa1b6c45c51cd13ed599809f7a987 \
                    file://src/wPipe.cpp;beginline=1;endline=1;md5=6ec41034e04432ee375d0e14fba596f4"

# By default the source is the git repository this layer lies in
# (packaging/yocto/meta-wpipe), at the head of WPIPE_BRANCH.  A layer copied
# elsewhere sets WPIPE_GIT to the project's repository and pins SRCREV;
# until it does, it has no SRC_URI and only this recipe is skipped (below),
# not the whole parse.  Built from EXTERNALSRC, it has neither SRC_URI nor
# SRCREV unless SRCREV is set: the externalsrc class would still ask git for
# the branch's head, and kirkstone's wants a SRC_URI for any SRCREV.
WPIPE_TOP = "${@os.path.normpath(os.path.join(d.getVar('FILE_DIRNAME'), '../../../../..'))}"
def wpipe_local_git(d):
    top = d.getVar('WPIPE_TOP')
    if (os.path.exists(os.path.join(top, '.git')) and
            os.path.isfile(os.path.join(top, 'src', 'wPipe.cpp'))):
        return 'git://%s;protocol=file' % top
    return ''
def wpipe_src_uri(d):
    git = d.getVar('WPIPE_GIT')
    if not git or d.getVar('SRCREV') == 'INVALID':
        return ''
    return git + ';branch=${WPIPE_BRANCH};destsuffix=${BP}'
def wpipe_srcrev(d):
    return 'INVALID' if d.getVar('EXTERNALSRC') else '${AUTOREV}'
WPIPE_GIT ?= "${@wpipe_local_git(d)}"
WPIPE_BRANCH ?= "main"
SRC_URI = "${@wpipe_src_uri(d)}"
SRCREV ?= "${@wpipe_srcrev(d)}"
# From scarthgap on, the revision is added to the package version after
# "+git"; kirkstone needs ${SRCPV} for that, which here would make a loop
# (SRCPV needs SRC_URI, whose destsuffix is ${BP}).
PV = "1.0.0+git"

inherit cmake ptest

# The FIFO that the device's reader makes; compiled into the tool.
WPIPE_FIFO_PATH ?= "/jor/vardelk_fifo"

# static: link wpipe against the C library's static archive, so that it
# does not pay the shared C library's start-up at every run.
PACKAGECONFIG ??= ""
PACKAGECONFIG[static] = "-DWPIPE_STATIC=ON,-DWPIPE_STATIC=OFF"

# The path goes to CMake as it is (wpipe_sh_word, below).  The suite goes in
# only where the distro has ptest: installed otherwise, it would be files
# that no package ships.
EXTRA_OECMAKE = "-DWPIPE_FIFO_PATH=${@wpipe_sh_word(d.getVar('WPIPE_FIFO_PATH'))}"
EXTRA_OECMAKE += "${@bb.utils.contains('PTEST_ENABLED', '1', '-DWPIPE_PTEST=ON', '-DWPIPE_PTEST=OFF', d)}"

# CMake installs the suite and its run-ptest in ${libdir}/wpipe/ptest, which
# is PTEST_PATH, where ptest-runner looks.  ptest.bbclass empties that
# directory after do_install, so the suite's install component goes in again
# here.  The suite needs a POSIX sh and the commands that `suite.sh -C`
# prints, and su for one case, which it skips without.  Busybox as oe-core
# configures it lacks fold, which coreutils brings, and from walnascar on su.
do_install_ptest() {
	DESTDIR='${D}' cmake --install '${B}' --component ptest
}
RDEPENDS:${PN}-ptest += "coreutils"

# The path as one single-quoted word for the configure step's shell, which
# runs EXTRA_OECMAKE as it is written into it.
def wpipe_sh_word(s):
    return "'" + s.replace("'", "'\\''") + "'"

# With SRCREV at ${AUTOREV}, the fetcher asks git for the branch's head at
# every parse, and a failure there would halt the whole parse: a repository
# owned by another user, a checkout without that branch (a detached HEAD),
# or a server without network.  It is asked here first, so that only this
# recipe is skipped, with git's reason.
python () {
    if d.getVar('EXTERNALSRC'):
        return
    if not d.getVar('WPIPE_GIT'):
        raise bb.parse.SkipRecipe("the layer is not inside the wpipe git "
            "repository (%s is not its top): set WPIPE_GIT to the project's "
            "repository and SRCREV:pn-wpipe to a commit" % d.getVar('WPIPE_TOP'))
    try:
        bb.fetch2.get_srcrev(d)
    except (bb.fetch2.FetchError, bb.fetch2.NetworkAccess) as e:
        lines = str(e).splitlines()
        why = next((l for l in lines if l.startswith('fatal:')), lines[0])
        raise bb.parse.SkipRecipe("git cannot give the head of branch %s of "
            "%s (%s): set WPIPE_BRANCH to a branch it has, SRCREV:pn-wpipe to a "
            "commit (and WPIPE_BRANCH to a branch holding it), or "
            "EXTERNALSRC:pn-wpipe to a checkout (with INHERIT += \"externalsrc\"); "
            "git reads a repository owned by another user only if it is in "
            "git's safe.directory" % (d.getVar('WPIPE_BRANCH'),
            d.getVar('WPIPE_GIT'), why))
}
