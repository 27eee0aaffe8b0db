/* Loads the installed talvexon package, moves a line through a loopback connection, and over
 * FTP retrieves to-get.txt into got.txt and stores sent.txt as sent-by-rexx.txt.
 *
 *   regina loopback.rexx host port user password workdir
 *
 * Exits 1 at the first result that is not the expected one. */
parse arg host port user password workdir .

say 'RxFuncAdd:' RxFuncAdd('RxIpInit', 'talvexon', 'RxIpInit')
call check 'RxIpInit', RxIpInit(), 0
say RxIpVersion()

/* -- a line through a loopback connection -------------------------------------- */
l = RxIpGetListenSocket()
if l <= 0 then call fail 'RxIpGetListenSocket' l
parse value RxIpGetHostName(l) with . '-' listenPort
c = RxIpConnect('127.0.0.1', listenPort + 0)
if c <= 0 then call fail 'RxIpConnect' c
a = RxIpAcceptListenSocket(l)
if a <= 0 then call fail 'RxIpAcceptListenSocket' a
call check 'RxIpPutStr', RxIpPutStr(c, 'hello through talvexon'), 0
call check 'RxIpGetStr', RxIpGetStr(a), 'hello through talvexon'
call check 'RxIpClose', RxIpClose(a) RxIpClose(c) RxIpClose(l), '0 0 0'

/* -- FTP, active mode: one file each way ---------------------------------------- */
s = RxIpConnect(host, port)
if s <= 0 then call fail 'RxIpConnect to the FTP server' s
call expect '2', ''
call expect '3', 'USER' user
call expect '2', 'PASS' password
call expect '2', 'CWD' workdir
call expect '2', 'TYPE I'
call check 'RxIpFtpGet', RxIpFtpGet(s, 60, 30, 'to-get.txt', 'got.txt'), 0

call stream 'sent.txt', 'c', 'open write replace'
do i = 1 to 500
   call lineout 'sent.txt', 'line' i 'of the file to store'
end
call stream 'sent.txt', 'c', 'close'
call check 'RxIpFtpSend', RxIpFtpSend(s, 60, 30, 'sent-by-rexx.txt', 'sent.txt'), 0
call expect '2', 'QUIT'
call check 'RxIpClose', RxIpClose(s), 0
say 'loopback.rexx: passed'
exit 0

/* Sends a command (none for '') and reads its reply, to its last line; fails unless that starts
   with the expected digit. */
expect: procedure expose s
   parse arg digit, command
   if command \== '' then call check 'RxIpPutStr' word(command, 1), RxIpPutStr(s, command), 0
   line = RxIpGetStr(s)
   say '<' line
   if substr(line, 4, 1) == '-' then do 1000 until left(line, 4) == left(line, 3)' ' | datatype(line, 'W')
      line = RxIpGetStr(s)
      say '<' line
   end
   if left(line, 1) \== digit then call fail 'reply to' word(command, 1) 'was' line
   return

check: procedure
   parse arg what, got, wanted
   say what':' got
   if got == wanted then return
   if datatype(got, 'W') then got = got '('RxIpErrorText(got)')'
   call fail what 'gave' got', not' wanted

fail:
   say 'loopback.rexx: FAILED:' arg(1)
   exit 1
