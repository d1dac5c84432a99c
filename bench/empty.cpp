// SPDX-FileCopyrightText: The wpipe developers
// SPDX-License-Identifier: MIT
int main() { return 0; }
