/* DUOSCAN.EXE in two 64 KiB segments.
   The code segment is the program segment prefix's: the MZ header just
   below 100h (so that the file starts with it), then the code from 100h.
   The data segment starts at the first paragraph after the code, with its
   own offsets from 0: constants and data, then the zeroed data, a small
   stack for the start-up checks, the heap, and the stack at the top.
   The two ranges of offsets overlap by design, which is why the link runs
   with --no-check-sections. */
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
  .text : {
    KEEP(*(.start)) *(.text .text.*)
    . = ALIGN(16);
  }
  __code_end = .;
  /* The data segment, in paragraphs above the program segment prefix. */
  __data_paragraph = __code_end / 16;

  .rodata 0 : AT(ABSOLUTE(__code_end)) { *(.rodata .rodata.*) }
  .data : AT(ABSOLUTE(__code_end) + ADDR(.data)) {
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

/* The header's sizes: the file is the header, the code from 100h and the
   data after it. */
__mz_file_size = 0x20 + (ABSOLUTE(__code_end) - 0x100) + ABSOLUTE(__image_end);
__mz_last_page_bytes = __mz_file_size % 512;
__mz_pages = (__mz_file_size + 511) / 512;
__mz_min_paragraphs = (__startup_stack_top - __image_end + 15) / 16;
/* The start-up stack's segment, relative to the load segment at 10h. */
__mz_stack_segment = __data_paragraph - 0x10;

ASSERT(__code_end <= 0x10000, "DUOSCAN.EXE: the code outgrew its 64 KiB segment")
ASSERT(__heap_start + MIN_HEAP_SIZE <= __heap_end,
       "DUOSCAN.EXE: data, the scan buffer, heap and stack outgrew their 64 KiB segment")
