// SCREEN.COM NAME: writes the text of the 80 x 25 console screen to the
// file NAME, one line per row without its trailing blanks, each ended by
// CR LF. The DOS suite compares what DUOSCAN showed on the console with
// what it wrote to a file.
    .code16
    .intel_syntax noprefix
    .globl start
start:
    mov si, 0x81                // the command tail: blanks, the name, CR
1:  cmp byte ptr [si], ' '
    jne 2f
    inc si
    jmp 1b
2:  mov dx, si
3:  cmp byte ptr [si], 0x0D
    je 4f
    inc si
    jmp 3b
4:  mov byte ptr [si], 0
    mov ah, 0x3C                // create the file
    xor cx, cx
    int 0x21
    jc 9f
    mov bx, ax
    mov ax, 0xB800              // text-mode video memory
    mov es, ax
    xor si, si
    mov bp, 25
5:  mov di, offset line
    mov cx, 80
6:  mov al, es:[si]
    mov [di], al
    add si, 2
    inc di
    loop 6b
    mov cx, 80
    mov di, offset line + 79
7:  cmp byte ptr [di], ' '
    jne 8f
    dec di
    loop 7b
8:  mov dx, offset line         // CX is the length without the blanks
    mov ah, 0x40
    int 0x21
    mov dx, offset crlf
    mov cx, 2
    mov ah, 0x40
    int 0x21
    dec bp
    jnz 5b
    mov ah, 0x3E
    int 0x21
9:  mov ax, 0x4C00
    int 0x21
crlf:
    .byte 0x0D, 0x0A
line:
    .space 80
