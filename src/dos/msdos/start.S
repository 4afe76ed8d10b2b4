// The MS-DOS executable's header and entry. DUOSCAN.EXE is a small-model
// MZ program with two segments. CS holds the program segment prefix's
// segment, whose first 256 bytes are the prefix, with the code from offset
// 100h. DS, ES and SS hold the data segment, the paragraph after the code,
// where data, heap and stack live from offset 0; the compiled code
// addresses the stack and the data through the one segment.
//
// Before anything else the entry checks, with 8086 instructions only, that
// DOS is 2.0 or later (else it ends without output) and that the processor
// is a 386 or later (else it says so and ends with errorlevel 2). Then it
// checks that DOS gave it the whole 64 KiB data segment, moves the stack to
// the top of that segment and hands over to duoscan_start (runtime.cpp).

    .code16
    .intel_syntax noprefix

// The MZ header, 32 bytes, no relocations. The load module is placed at
// PSP + 10h paragraphs, so the initial CS of -10h points at the PSP itself,
// and SS at the data segment. The sizes come from the linker script.
    .section .mz_header, "a"
    .ascii "MZ"
    .word __mz_last_page_bytes      // bytes in the last 512-byte page
    .word __mz_pages                // 512-byte pages in the file
    .word 0                         // relocations
    .word 2                         // header size in paragraphs
    .word __mz_min_paragraphs       // memory needed beyond the image
    .word 0xFFFF                    // memory wanted beyond the image: all
    .word __mz_stack_segment        // SS, relative to the load segment
    .word __startup_stack_top       // SP
    .word 0                         // checksum
    .word 0x100                     // IP
    .word 0xFFF0                    // CS, relative to the load segment
    .word 0x1C                      // where the (empty) relocation table is
    .word 0                         // overlay number
    .word 0, 0                      // to 32 bytes

    .section .start, "ax"
    .globl start
start:
    // DOS 1 has no INT 21h function 4Ch; INT 20h needs CS at the PSP,
    // which it is.
    mov ah, 0x30
    int 0x21
    cmp al, 2
    jae 1f
    int 0x20
1:
    // DS and ES hold the PSP until here; the data segment is SS's. The top
    // of the memory DOS gave us is at PSP:2.
    mov dx, word ptr ds:[2]
    mov bx, ds
    mov ax, ss
    mov ds, ax
    mov es, ax
    mov word ptr ds:[duoscan_psp_segment], bx
    // On an 8086 flag bits 12 to 15 are always set, on a 286 in real mode
    // always clear; a 386 lets them be changed.
    pushf
    pop ax
    mov cx, ax
    and ax, 0x0FFF
    push ax
    popf
    pushf
    pop ax
    and ax, 0xF000
    cmp ax, 0xF000
    je 2f
    mov ax, cx
    or ax, 0xF000
    push ax
    popf
    pushf
    pop ax
    test ax, 0xF000
    jz 2f
    push cx
    popf

    // From here on 386 code. The compiled code addresses the stack through
    // ESP, so its upper half must be clear.
    cld
    movzx esp, sp
    xor ebp, ebp
    // The top of the memory DOS gave us must lie a whole segment above
    // the data segment's start.
    mov ax, ss
    sub dx, ax
    cmp dx, 0x1000
    jb 3f
    mov esp, offset __stack_top
    .att_syntax prefix
    calll duoscan_start             // does not return
    .intel_syntax noprefix
3:
    // Too little memory: the message comes from the program's own table,
    // printed on the small startup stack that the memory DOS gave covers.
    .att_syntax prefix
    calll duoscan_out_of_memory     // does not return
    .intel_syntax noprefix
2:
    mov dx, offset needs_386
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C02
    int 0x21

    // The program segment prefix's segment, for the command tail and the
    // environment (output.cpp); data, so that the zeroing of the zeroed data
    // leaves it.
    .section .data.duoscan_psp_segment, "aw"
    .globl duoscan_psp_segment
duoscan_psp_segment:
    .word 0

    .section .rodata.needs_386, "a"
needs_386:
    .ascii "DUOSCAN needs an 80386 or later\r\n$"
