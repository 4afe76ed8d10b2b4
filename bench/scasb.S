// SCASB.COM STRING FILE: counts the non-overlapping occurrences of STRING
// (typed as it is, no notation) in FILE the way a DOS programmer would:
// `repne scasb` for the string's rarest byte, then `repe cmpsb` for the
// whole string around it; after an occurrence the search goes on behind
// it. The rarest byte is the one ranked lowest in a fixed table of the
// bytes English text holds most often (a byte missing from the table ranks
// below all of them; of equals, the first). Reads 16 KiB at a time as
// DUOSCAN.EXE does, keeping before the next read the bytes from the first
// start not yet decided, so the count is exact across reads. bench/msdos
// times it beside DUOSCAN.EXE as the floor of a scan with the string
// instructions.
#include "dos_program.inc"

    .code16
    .intel_syntax noprefix
    .globl start
start:
    cld
    command_tail
    // The rarest byte: its rank is how many entries of the table follow
    // it, plus one; a byte not in the table ranks 0.
    mov si, [needle]
    xor bx, bx
    mov word ptr [best], 0xFFFF
rank:
    cmp bx, [length]
    jae ranked
    mov al, [bx + si]
    mov di, offset common
    mov cx, offset common_end
    sub cx, offset common
    repne scasb
    jne 8f
    inc cx
8:  cmp cx, [best]
    jae 9f
    mov [best], cx
    mov [rare], bx
9:  inc bx
    jmp rank
ranked:
    mov bx, [rare]
    mov al, [bx + si]
    mov [rare_byte], al
    mov ax, 0x3D00              // open the file (DS:DX, its name) for reading
    int 0x21
    jc finish
    mov [handle], ax
read:
    mov ah, 0x3F                // read 16 KiB behind the bytes kept
    mov bx, [handle]
    mov cx, 16384
    mov dx, offset buffer + 1024
    int 0x21
    jc finish
    or ax, ax
    jz finish
    add ax, offset buffer + 1024
    mov [data_end], ax
    sub ax, [length]
    inc ax
    mov [starts_end], ax        // one past the last start with room for the string
    mov dx, offset buffer + 1024
    sub dx, [kept]              // DX: the first start not yet decided
search:
    mov cx, [starts_end]
    sub cx, dx                  // the starts left, each with its rare byte
    jbe carry
    mov di, dx
    add di, [rare]
    mov al, [rare_byte]
    repne scasb
    jne decided
    dec di
    sub di, [rare]
    mov dx, di                  // the candidate's start
    mov si, [needle]
    mov cx, [length]
    repe cmpsb
    jne 10f
    add dword ptr [count], 1
    add dx, [length]            // the next start behind the occurrence
    jmp search
10: inc dx
    jmp search
decided:
    mov dx, [starts_end]
carry:
    // The bytes from the first start not decided to the data's end (fewer
    // than the string's length) go before the next read.
    mov cx, [data_end]
    sub cx, dx
    mov [kept], cx
    mov si, dx
    mov di, offset buffer + 1024
    sub di, cx
    rep movsb
    jmp read
finish:
    print_count_and_exit

    .data
// Most often first: the rank of a byte falls along the table.
common: .ascii " etaoinsrhldcumfpgwybvk,.\n"
common_end:
needle: .word 0
length: .word 0
handle: .word 0
kept:   .word 0
rare:   .word 0
best:   .word 0
data_end:   .word 0
starts_end: .word 0
rare_byte:  .byte 0
    .balign 4
count:  .long 0
    .bss
buffer: .space 1024 + 16384
