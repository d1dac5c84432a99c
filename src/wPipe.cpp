// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The wpipe developers
// wpipe: hand the first argument to the reader of a FIFO in one write.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The build writes its FIFO path into this header, as a C string.
#ifdef WPIPE_FIFO_H
#include "wpipe_fifo.h"
#endif
#ifndef WPIPE_FIFO_PATH
#error "no FIFO path: CMake gives it, or -DWPIPE_FIFO_PATH='\"/path\"'"
#endif

// At most 128 bytes, well under PIPE_BUF, so the pipe takes each message
// whole and concurrent writers never interleave.
static const char fifo[] = WPIPE_FIFO_PATH;
static const size_t maxlen = 128;

int main(int argc, char *argv[])
{
	if (argc <= 1) {
		puts("argc err!");
		return -1;
	}

	// Open only a FIFO: a device's own open code may act (a watchdog
	// starts, a serial line waits for carrier), so anything else at the
	// path is refused unopened.  A FIFO at the path itself is opened with
	// O_NOFOLLOW, so a symlink swapped in since the lstat fails the open.
	// A symlink there is followed to a FIFO only; its target can still
	// be swapped before the open.  O_NOCTTY: a tty never becomes the
	// controlling terminal.
	struct stat st;
	if (lstat(fifo, &st) < 0) {
		puts("open failed!");
		return -1;
	}
	bool islink = S_ISLNK(st.st_mode);
	if ((islink && stat(fifo, &st) < 0) || !S_ISFIFO(st.st_mode)) {
		puts("open failed!");
		return -1;
	}
	// A write-only open of a FIFO waits until a reader holds the other end.
	int fd = open(fifo, islink ? O_WRONLY | O_NOCTTY : O_WRONLY | O_NOCTTY | O_NOFOLLOW);
	if (fd < 0) {
		puts("open failed!");
		return -1;
	}
	// Whatever was opened, write only to a FIFO.  It is closed before the
	// report so that, with stdout closed, the report cannot land in it.
	if (fstat(fd, &st) < 0 || !S_ISFIFO(st.st_mode)) {
		close(fd);
		puts("open failed!");
		return -1;
	}

	size_t len = strlen(argv[1]);
	int ilen = static_cast<int>(len < maxlen ? len : maxlen);
	int iw = static_cast<int>(write(fd, argv[1], static_cast<size_t>(ilen)));
	if (iw != ilen) {
		close(fd);	// as above: with stdout closed, fd may be 1
		printf("iw != ilen:iw = %d,ilen = %d\n", iw, ilen);
		return -1;
	}
	return 0;
}
