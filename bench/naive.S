// NAIVE.COM STRING FILE: counts the non-overlapping occurrences of STRING
// (typed as it is, no notation) in FILE with the plainest loop there is:
// look for the string's last byte, then compare the whole string, reading
// 16 KiB at a time as DUOSCAN.EXE does; prints the count. bench/msdos times
// it beside DUOSCAN.EXE as the floor of a scan under DOS.
#include "dos_program.inc"

    .code16
    .intel_syntax noprefix
    .globl start
start:
    cld
    command_tail
    mov ax, 0x3D00              // open the file for reading
    int 0x21
    jc finish
    mov [handle], ax
    mov si, [needle]
    add si, [length]
    mov al, [si - 1]
    mov [last], al
read:
    mov ah, 0x3F                // read 16 KiB behind the bytes kept
    mov bx, [handle]
    mov cx, 16384
    mov dx, offset buffer + 1024
    int 0x21
    jc finish
    or ax, ax
    jz finish
    mov di, offset buffer + 1024
    add di, ax                  // one past the data
    mov si, offset buffer + 1024
    sub si, [kept]
    add si, [length]
    dec si                      // the first place the last byte can stand
    mov al, [last]
scan:
    cmp si, di
    jae carry
    cmp [si], al
    je candidate
    inc si
    jmp scan
candidate:
    push si
    push di
    mov cx, [length]
    mov di, si
    sub di, cx
    inc di
    mov si, [needle]
    repe cmpsb
    pop di
    pop si
    jne 8f
    add dword ptr [count], 1
    add si, [length]
    jmp scan
8:  inc si
    jmp scan
carry:
    // The last length - 1 bytes of the data go before the next read (a
    // string found at the very end may be counted twice: the floor of the
    // time, not an exact count).
    mov cx, [length]
    dec cx
    mov [kept], cx
    mov si, di
    sub si, cx
    mov di, offset buffer + 1024
    sub di, cx
    rep movsb
    jmp read
finish:
    print_count_and_exit

    .data
needle: .word 0
length: .word 0
handle: .word 0
kept:   .word 0
last:   .byte 0
    .balign 4
count:  .long 0
    .bss
buffer: .space 1024 + 16384
