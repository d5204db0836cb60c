// The process's memory, where its layout matters to speed.
#pragma once

// Asks the system to back the heap with large pages from here on, where it can (Linux with the
// GNU C library and transparent huge pages available); elsewhere it does nothing. Made for a
// program that allocates much and briefly, and called once, first thing in main: each page
// touched for the first time costs a fault, and in a virtual machine a fault can cost some
// 10-15 us, so that loading the directory of an archive of 10,000 small files took longer in
// faults than in reading. With 2 MiB pages a few faults serve it. The price is memory: the
// heap's resident size grows in whole large pages.
void MemoryUseLargePages();
