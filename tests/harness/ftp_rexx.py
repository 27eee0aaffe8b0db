"""REXX routines for scripts that drive an FTP control connection themselves: log in, send a
command and read its (possibly multi-line) reply, log out. They say nothing unless something
goes wrong, then "<E>...</E>" and exit 9. Append them after a script's own `exit`."""

FTP_ROUTINES = r"""
ftpLogin: procedure
   parse arg s, user, pass, dir
   r = ftpReply(s)
   if left(r, 3) \== '220' then call die 'greeting:' r
   r = ftpCmd(s, 'USER' user)
   if left(r, 3) == '331' then r = ftpCmd(s, 'PASS' pass)
   if left(r, 3) \== '230' then call die 'login:' r
   r = ftpCmd(s, 'CWD' dir)
   if left(r, 1) \== '2' then call die 'cwd:' r
   r = ftpCmd(s, 'TYPE I')
   if left(r, 1) \== '2' then call die 'type:' r
   return

ftpLogout: procedure
   parse arg s
   call RxIpPutStr s, 'QUIT'
   do 10
      r = ftpReply(s)
      if left(r, 3) == '221' | r == '-70' then leave
   end
   call RxIpClose s
   return r

ftpCmd: procedure
   parse arg s, line
   if RxIpPutStr(s, line) \= 0 then call die 'send:' line
   return ftpReply(s)

ftpReply: procedure
   parse arg s
   line = RxIpGetStr(s)
   if substr(line, 4, 1) == '-' then do
      code = left(line, 3)
      do 1000 until left(line, 4) == code' ' | line == '-70'
         line = RxIpGetStr(s)
      end
   end
   return line

die:
   parse arg msg
   say '<E>'msg'</E>'
   exit 9
"""
