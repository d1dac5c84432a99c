/* SPDX-FileCopyrightText: The wpipe developers */
/* SPDX-License-Identifier: MIT */
/* Forced ahead of the source by the native preset (-include): fortify at
   level 2 unless the compiler or the user's flags already chose a level, so
   that neither meets a second, different definition. */
#ifndef _FORTIFY_SOURCE
#define _FORTIFY_SOURCE 2
#endif
