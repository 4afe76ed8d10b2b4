/* DUOSCAN.EXE in one 64 KiB segment, from offset 0 of the program segment
   prefix: the MZ header just below 100h (so that the file starts with it),
   code and data from 100h, then the zeroed data, a small stack for the
   start-up checks, the heap, and the stack at the top. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(start)

STACK_SIZE = 12K;        /* the deepest call chain needs about 6 KiB */
MIN_HEAP_SIZE = 5K;      /* the names of a 126-character command tail and one built name need under 2 KiB */
SEGMENT_TOP = 0xFFF0;    /* the stack must not wrap at 64 KiB */

SECTIONS
{
  . = 0xE0;
  .header : { KEEP(*(.mz_header)) }
  . = 0x100;
  .text : { KEEP(*(.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
  }
  __image_end = .;
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    /* Largest alignment first: a small object before the 64-byte aligned
       scan buffer would cost up to 63 bytes of padding. */
    *(SORT_BY_ALIGNMENT(.bss .bss.*) COMMON)
    . = ALIGN(4);
    __bss_end = .;
    . += 512;
    __startup_stack_top = .;
  }
  __heap_start = ALIGN(16);
  __stack_top = SEGMENT_TOP;
  __heap_end = SEGMENT_TOP - STACK_SIZE;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) *(.llvm_addrsig) }
}

/* The header's sizes: the file is the header and the image from 100h. */
__mz_file_size = __image_end - 0xE0;
__mz_last_page_bytes = __mz_file_size % 512;
__mz_pages = (__mz_file_size + 511) / 512;
__mz_min_paragraphs = (__startup_stack_top - __image_end + 15) / 16;

ASSERT(__heap_start + MIN_HEAP_SIZE <= __heap_end,
       "DUOSCAN.EXE does not fit one 64 KiB segment: code, data, the scan buffer, heap and stack are too large")
