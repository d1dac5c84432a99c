/* SPDX-FileCopyrightText: The wpipe developers */
/* SPDX-License-Identifier: MIT */
/* floor: the least a program can do to hand its first argument to the FIFO,
 * for ARM EABI with no C library.  It makes the system calls wpipe makes on
 * its delivery path and nothing else: lstat64 of the path (and stat64 of a
 * symlink's target), open write-only with O_NOCTTY (and O_NOFOLLOW where a
 * FIFO is the path itself), fstat64 of what was opened, one write of the
 * argument cut to 128 bytes, exit.  It checks what wpipe checks (a FIFO, a
 * whole write) and exits 255, silently, where wpipe would print a line.  The
 * device bench runs it as the floor that wpipe's whole-run cost is compared
 * with; the ARM builds' tests (calls.py --floor) check that its calls for a
 * delivery, and for one through a symlink, are the tool's.  CMake builds it
 * (wpipe_floor) with the tool's FIFO path header; by hand:
 *
 *   arm-linux-gnueabi-gcc -nostdlib -static -DWPIPE_FIFO_PATH='"/path"' floor.S
 */
#include <asm/unistd.h>

#ifdef WPIPE_FIFO_H
#include "wpipe_fifo.h"
#endif
#ifndef WPIPE_FIFO_PATH
#error "no FIFO path: CMake gives it, or -DWPIPE_FIFO_PATH='\"/path\"'"
#endif

/* ARM's values (asm/fcntl.h, which the assembler cannot read): O_NOFOLLOW
 * is not the same on every architecture. */
#define O_WRONLY	01
#define O_NOCTTY	0400
#define O_NOFOLLOW	0100000
#define ST_MODE		16		/* offset of st_mode in struct stat64 */
#define S_IFMT		0170000
#define S_IFIFO		0010000
#define S_IFLNK		0120000

	.syntax unified
	.arm
	.text
	.global	_start
	.type	_start, %function
_start:
	ldr	r0, [sp]		@ argc
	cmp	r0, #2
	blt	fail
	ldr	r5, [sp, #8]		@ argv[1]
	sub	sp, sp, #112		@ struct stat64 is 104 bytes

	ldr	r0, =path
	mov	r1, sp
	mov	r7, #__NR_lstat64
	svc	#0
	ldr	r6, =O_WRONLY | O_NOCTTY | O_NOFOLLOW
	cmp	r0, #0
	bne	fail
	ldr	r1, [sp, #ST_MODE]
	and	r1, r1, #S_IFMT
	cmp	r1, #S_IFLNK
	bne	1f
	ldr	r0, =path		@ a symlink: its target, opened through it
	mov	r1, sp
	mov	r7, #__NR_stat64
	svc	#0
	ldr	r6, =O_WRONLY | O_NOCTTY
1:	bl	fifo_or_fail

	ldr	r0, =path
	mov	r1, r6
	mov	r7, #__NR_open
	svc	#0
	cmp	r0, #0
	blt	fail
	mov	r4, r0

	mov	r1, sp
	mov	r7, #__NR_fstat64
	svc	#0
	bl	fifo_or_fail

	mov	r2, #0			@ length, at most 128
1:	ldrb	r3, [r5, r2]
	cmp	r3, #0
	beq	2f
	add	r2, r2, #1
	cmp	r2, #128
	blt	1b
2:	mov	r6, r2
	mov	r0, r4
	mov	r1, r5
	mov	r7, #__NR_write
	svc	#0
	cmp	r0, r6
	bne	fail
	mov	r0, #0
	b	exit

/* After a stat: go on if it succeeded and found a FIFO, else fail. */
fifo_or_fail:
	cmp	r0, #0
	bne	fail
	ldr	r0, [sp, #ST_MODE]
	and	r0, r0, #S_IFMT
	cmp	r0, #S_IFIFO
	bxeq	lr
fail:
	mov	r0, #255
exit:
	mov	r7, #__NR_exit
	svc	#0
	.size	_start, . - _start

	.ltorg
path:	.asciz	WPIPE_FIFO_PATH

	.section .note.GNU-stack, "", %progbits
