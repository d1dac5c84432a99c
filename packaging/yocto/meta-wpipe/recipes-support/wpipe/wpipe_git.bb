# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# wpipe from the git repository this layer lies in (packaging/yocto/meta-wpipe),
# for its developers and for builds of a commit that is no release.  The
# release recipe beside it is the default; REQUIRED_VERSION_wpipe = "1.0.0+git%"
# selects this one.
require wpipe.inc
DEFAULT_PREFERENCE = "-1"

# The source is the repository this layer lies in, at the head of
# WPIPE_BRANCH.  In a layer copied elsewhere this recipe has no SRC_URI and
# is skipped (below), not the whole parse, until WPIPE_GIT names a
# repository of the project and SRCREV is pinned.  An empty WPIPE_BRANCH
# asks for no branch: the checkout's HEAD (usehead) from a local
# repository, or SRCREV from any ref (nobranch).  Built from EXTERNALSRC, it has neither SRC_URI nor SRCREV
# unless SRCREV is set: the externalsrc class would still ask git for the
# branch's head, and kirkstone's wants a SRC_URI for any SRCREV.
WPIPE_TOP = "${@os.path.normpath(os.path.join(d.getVar('FILE_DIRNAME'), '../../../../..'))}"
def wpipe_local_git(d):
    top = d.getVar('WPIPE_TOP')
    if (os.path.exists(os.path.join(top, '.git')) and
            os.path.isfile(os.path.join(top, 'src', 'wPipe.cpp'))):
        return 'git://%s;protocol=file' % top
    return ''
def wpipe_local_path(d):
    _, host, path, _, _, parm = bb.fetch2.decodeurl(d.getVar('WPIPE_GIT'))
    return host + path if parm.get('protocol') == 'file' else ''
def wpipe_src_uri(d):
    git = d.getVar('WPIPE_GIT')
    if not git or d.getVar('SRCREV') == 'INVALID':
        return ''
    if d.getVar('WPIPE_BRANCH'):
        ref = ';branch=${WPIPE_BRANCH}'
    elif wpipe_local_path(d):
        ref = ';usehead=1'
    else:
        ref = ';nobranch=1'
    return git + ref + ';destsuffix=${BP}'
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

# What do_fetch would stop at is found here, while parsing, where it can be,
# and only this recipe is skipped, with the cause: the fetcher's own error
# comes after it has tried the mirrors, as a NetworkAccess when offline.
# With SRCREV at ${AUTOREV} the fetcher asks git for the branch's head at
# every parse, and a failure there would halt the whole parse.
python () {
    ext = d.getVar('EXTERNALSRC')
    if ext:
        if os.access(ext, os.W_OK):
            return
        if d.getVar('EXTERNALSRC_SYMLINKS'):
            raise bb.parse.SkipRecipe("externalsrc writes its symlinks into "
                "EXTERNALSRC, and %s is not writable by this user: make it "
                "writable, or set EXTERNALSRC_SYMLINKS:pn-wpipe = \"\"" % ext)
        import subprocess
        if subprocess.run(['git', '-C', ext, 'rev-parse', '--git-dir'],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            raise bb.parse.SkipRecipe("externalsrc hashes %s with git, which "
                "writes into its .git, and this user cannot write there: make "
                "it writable, or take it out of git's safe.directory "
                "(externalsrc then hashes its files)" % ext)
        return
    if not d.getVar('WPIPE_GIT'):
        raise bb.parse.SkipRecipe("the layer %s is not inside the wpipe git "
            "repository: build the release (wpipe_1.0.0.bb), or set WPIPE_GIT "
            "to a repository of the project and SRCREV:pn-wpipe to a commit" %
            os.path.normpath(os.path.join(d.getVar('FILE_DIRNAME'), '../..')))
    try:
        why = wpipe_fetch_fault(d)
    except (bb.fetch2.FetchError, bb.fetch2.NetworkAccess) as e:
        lines = str(e).splitlines()
        branch = d.getVar('WPIPE_BRANCH')
        why = ("git cannot give the head of %s of %s (%s): set "
            "WPIPE_BRANCH to a branch it has, SRCREV:pn-wpipe to a commit (and "
            "WPIPE_BRANCH to a branch holding it, or to \"\" for any), or "
            "EXTERNALSRC:pn-wpipe to a checkout (with INHERIT += "
            "\"externalsrc\")" % ('branch ' + branch if branch else 'HEAD',
            d.getVar('WPIPE_GIT'),
            next((l for l in lines if l.startswith('fatal:')), lines[0])))
    if why:
        raise bb.parse.SkipRecipe(why)
}

# Why do_fetch will fail, or None.  A server is only asked for the head
# (${AUTOREV}).  A local repository is read, at every parse (BB_DONT_CACHE),
# unless the fetcher's clone in DL_DIR holds the commit already, as do_fetch
# then reads nothing else.  git serves a repository owned by another user
# only if its git directory is in this user's safe.directory (its hint does
# not always name that one).  Without a branch, the clone gets the source's
# HEAD when it is made, and later only what branches and tags hold.
def wpipe_fetch_fault(d):
    import shlex
    path = wpipe_local_path(d)
    auto = d.getVar('SRCREV') == 'AUTOINC'
    if not path:
        if auto:
            bb.fetch2.get_srcrev(d)
        return None
    d.setVar('BB_DONT_CACHE', '1')
    url = d.getVar('SRC_URI').split()[0]
    if not auto:
        ud = bb.fetch2.Fetch([url], d).ud[url]
        if not ud.method.need_update(ud, d):
            return None
    gitdir = wpipe_git_dir(path)
    def git(args):
        return bb.fetch2.runfetchcmd('git --git-dir=%s %s' %
            (shlex.quote(gitdir), args), d, quiet=True).strip()
    try:
        refs = bb.fetch2.runfetchcmd('git ls-remote %s' % shlex.quote(path),
            d, quiet=True)
    except bb.fetch2.FetchError as e:
        if 'dubious ownership' not in str(e):
            raise
        # git matches safe.directory against the path it was given with
        # /.git added, a worktree's or submodule's too, whatever its
        # message names.
        dot = os.path.join(path, '.git')
        return ("%s is owned by another user, and git serves it only from "
            "this user's safe.directory: git config --global --add "
            "safe.directory %s (exactly)" % (path,
            dot if os.path.exists(dot) else path))
    branch = d.getVar('WPIPE_BRANCH')
    if branch and 'refs/heads/' + branch not in (l.split('\t')[-1]
            for l in refs.splitlines()):
        return ("%s has no branch %s (a detached HEAD?): set WPIPE_BRANCH = "
            "\"\" to build its HEAD (or SRCREV:pn-wpipe from any branch), or "
            "WPIPE_BRANCH to a branch it has" % (path, branch))
    if auto:
        bb.fetch2.get_srcrev(d)
        ud = bb.fetch2.Fetch([url], d).ud[url]
        if not ud.method.need_update(ud, d):
            return None
    # One revision: ud.revision from walnascar on, ud.revisions before (where
    # ud.revision is not the resolved head).
    rev = ud.revisions[ud.names[0]] if hasattr(ud, 'revisions') else ud.revision
    q = shlex.quote(rev)
    try:
        git('cat-file -e %s' % shlex.quote(rev + '^{commit}'))
    except bb.fetch2.FetchError:
        return "%s has no commit %s: set SRCREV:pn-wpipe to one it has" % (path, rev)
    if branch:
        if not git('branch --contains %s --list %s' % (q, shlex.quote(branch))):
            return ("commit %s is not on branch %s of %s: set WPIPE_BRANCH to a "
                "branch holding it, or to \"\" for any" % (rev, branch, path))
    elif os.path.exists(ud.clonedir) and not git('for-each-ref --contains %s' % q):
        return ("commit %s is on no branch or tag of %s, and the fetcher's clone "
            "%s, made before, gets only those: give the commit a branch, or "
            "remove that clone" % (rev, path, ud.clonedir))
    return None

# The git directory of a repository: its .git; for a worktree or a submodule
# the directory its .git file names; for a bare repository, itself.
def wpipe_git_dir(path):
    dot = os.path.join(path, '.git')
    if os.path.isfile(dot):
        with open(dot) as f:
            line = f.readline().rstrip('\n')
        if line.startswith('gitdir: '):
            return os.path.normpath(os.path.join(path, line[len('gitdir: '):]))
    return dot if os.path.isdir(dot) else path
