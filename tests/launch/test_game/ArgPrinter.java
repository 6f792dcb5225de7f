// The program of the launch tests' argument-file check: prints its working folder, its own command line (NULs
// as "|") and then every argument followed by NUL, all as UTF-8 bytes.
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;

public class ArgPrinter {
  public static void main(String[] args) throws IOException {
    OutputStream out = new BufferedOutputStream(new FileOutputStream(FileDescriptor.out));
    out.write(("dir=" + System.getProperty("user.dir") + "\n").getBytes(StandardCharsets.UTF_8));
    byte[] cmdline = Files.readAllBytes(Paths.get("/proc/self/cmdline"));
    for (int i = 0; i < cmdline.length; i++) if (cmdline[i] == 0) cmdline[i] = '|';
    out.write("cmdline=".getBytes(StandardCharsets.UTF_8));
    out.write(cmdline);
    out.write('\n');
    for (String a : args) {
      out.write(a.getBytes(StandardCharsets.UTF_8));
      out.write(0);
    }
    out.flush();
  }
}
