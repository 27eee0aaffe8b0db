/* ftp_demo.rexx -- a tour of the FTP functions of the talvexon package.
 *
 *   regina ftp_demo.rexx host port user password [workdir]
 *
 * Connects to an FTP server, logs in, shows a few commands on the control
 * connection, saves a LIST and an NLST listing into local files, retrieves
 * one file of the listing, stores a small file on the server, retrieves it
 * once more in quiet mode and logs out.  The server has to accept active-mode
 * data connections (PORT) to this machine.  Local files are written into the
 * current directory.
 *
 * The library shows the server's replies to PORT and to the transfer
 * commands, and the progress lines, on the console by itself; the lines that
 * start with "<" are replies this script read itself with RxIpGetStr.
 */
parse arg host port user password workdir .
if password == '' then do
   say 'usage: regina ftp_demo.rexx host port user password [workdir]'
   exit 2
end

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
if RxIpInit() \= 0 then do
   say 'Could not register the talvexon functions.'
   exit 1
end
say RxIpVersion()

totalSeconds = 60       /* the longest one whole transfer may take */
hostSeconds  = 20       /* the longest the server may stay silent in a transfer */

/* -- connect and log in -------------------------------------------------- */
say
say '== Connecting to' host 'port' port
sock = RxIpConnect(host, port)
if sock <= 0 then do
   say 'Cannot connect:' RxIpErrorText(sock) '('sock')'
   exit 1
end
say 'Control connection: socket' sock', local end' RxIpGetHostName(sock)
reply = ftpReply(sock)
if left(reply, 1) \== '2' then call quit 'The server did not greet us.'

reply = ftpCommand(sock, 'USER' user)
if left(reply, 3) == '331' then reply = ftpCommand(sock, 'PASS' password, 'PASS ********')
if left(reply, 3) \== '230' then call quit 'Login refused.'

/* -- a few commands on the control connection ---------------------------- */
say
say '== Commands on the control connection'
call ftpCommand sock, 'SYST'
if workdir \== '' then do
   reply = ftpCommand(sock, 'CWD' workdir)
   if left(reply, 1) \== '2' then call quit 'Cannot change to' workdir'.'
end
call ftpCommand sock, 'PWD'
reply = ftpCommand(sock, 'TYPE I')
if left(reply, 1) \== '2' then call quit 'The server refused binary mode.'

/* -- directory listings into local files ---------------------------------- */
say
say '== LIST into demo-list.txt'
r = RxIpFtpDir(sock, totalSeconds, hostSeconds, 'LIST', 'demo-list.txt')
call showResult 'RxIpFtpDir LIST', r
call showFile 'demo-list.txt', 10

say
say '== NLST into demo-nlst.txt'
r = RxIpFtpDir(sock, totalSeconds, hostSeconds, 'NLST', 'demo-nlst.txt')
call showResult 'RxIpFtpDir NLST', r
call showFile 'demo-nlst.txt', 10

/* -- retrieve the first plain file of the listing -------------------------- */
say
fetch = ''
do i = 1 to 50 while lines('demo-nlst.txt') > 0
   name = strip(linein('demo-nlst.txt'), 'T', '0d'x)
   if name == '' | name == '.' | name == '..' then iterate
   /* SIZE answers 213 for a plain file only; a directory is left alone */
   if left(ftpCommand(sock, 'SIZE' name), 3) == '213' then do
      fetch = name
      leave
   end
end
call stream 'demo-nlst.txt', 'c', 'close'
if fetch == '' then
   say '== No plain file in the listing to retrieve.'
else do
   say '== RETR' fetch 'into demo-get.bin'
   r = RxIpFtpGet(sock, totalSeconds, hostSeconds, fetch, 'demo-get.bin')
   call showResult 'RxIpFtpGet', r
   say 'Local file demo-get.bin:' fileSize('demo-get.bin') 'bytes'
end

/* -- store a file of our own ---------------------------------------------------- */
say
upload = 'demo-upload.txt'
remote = 'talvexon-demo-upload.txt'
call writeUpload upload, 200
say '== STOR' upload '('fileSize(upload) 'bytes) as' remote
r = RxIpFtpSend(sock, totalSeconds, hostSeconds, remote, upload)
call showResult 'RxIpFtpSend', r

/* -- the same file back, quietly ----------------------------------------------- */
say
say '== RETR' remote 'into demo-back.txt, quiet'
r = RxIpFtpGet(sock, totalSeconds, hostSeconds, remote, 'demo-back.txt', 'quiet')
if r >= 0 then do
   say 'RxIpFtpGet quiet:' r 'bytes received'
   if fileSize('demo-back.txt') == fileSize(upload) then
      say 'demo-back.txt has the size of' upload'.'
   else
      say 'demo-back.txt differs in size from' upload'!'
end
else call showResult 'RxIpFtpGet quiet', r
/* A quiet retrieve leaves the server's closing reply waiting on the control
   connection; the log-out below reads past it. */

call quit
exit 0

/* ---------------------------------------------------------------------------- */

/* Send QUIT, read replies up to the 221, close the control connection. */
quit:
   parse arg why
   if why \== '' then say why
   say
   say '== Logging out'
   call RxIpPutStr sock, 'QUIT'
   say '> QUIT'
   do 5
      reply = ftpReply(sock)
      if left(reply, 3) == '221' | reply == '-70' then leave
   end
   say 'RxIpClose:' RxIpErrorText(RxIpClose(sock))
   if why \== '' then exit 1
   say 'Done.'
   return

/* Send one command line and read its (possibly multi-line) reply. */
ftpCommand: procedure
   parse arg s, line, shown
   if shown == '' then shown = line
   say '>' shown
   r = RxIpPutStr(s, line)
   if r \= 0 then do
      say '  RxIpPutStr:' RxIpErrorText(r)
      return r
   end
   return ftpReply(s)

/* Read one reply; a multi-line one ("123-" ... "123 ") is read to its last
   line, which is returned. */
ftpReply: procedure
   parse arg s
   line = RxIpGetStr(s)
   if line == '-70' then do
      say '  (' || RxIpErrorText(line) || ')'
      return line
   end
   say '<' line
   if substr(line, 4, 1) == '-' then do
      code = left(line, 3)
      do 1000
         line = RxIpGetStr(s)
         if line == '-70' then leave
         say '<' line
         if left(line, 4) == code' ' then leave
      end
   end
   return line

/* Show a transfer function's result with its text. */
showResult: procedure
   parse arg what, r
   say what 'gave' r':' RxIpErrorText(r)
   return

/* Show the first lines of a local file. */
showFile: procedure
   parse arg name, most
   n = 0
   do while lines(name) > 0
      line = strip(linein(name), 'T', '0d'x)
      n = n + 1
      if n <= most then say '  |' line
   end
   call stream name, 'c', 'close'
   if n > most then say '  | ... ('n 'lines in all)'
   return

fileSize: procedure
   parse arg name
   size = stream(name, 'c', 'query size')
   if size == '' then return 0
   return size

/* Write a small text file to upload. */
writeUpload: procedure
   parse arg name, count
   call stream name, 'c', 'open write replace'
   do i = 1 to count
      call lineout name, 'Line' right(i, 4) 'of a file sent by the talvexon FTP demo.'
   end
   call stream name, 'c', 'close'
   return
