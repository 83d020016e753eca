"""What a user would write instead of emberly: a plain pyhdf script that lists
the same seven columns as CSV, one line per fire pixel."""
import sys

from pyhdf.SD import SD, SDC


def pixel_size(sample):
    x = float(sample - 677)
    scan = ((((((5.07407e-17 * x - 1.24302e-19) * x - 1.52269e-11) * x + 7.14429e-14) * x
              + 4.67105e-06) * x - 8.31278e-09) * x + 0.979416)
    track = ((((2.8102e-12 * x + 4.14437e-15) * x + 9.03223e-07) * x - 1.3859e-09) * x
             + 0.998637)
    return scan, track


def main():
    out = sys.stdout
    for path in sys.argv[1:]:
        try:
            sd = SD(path, SDC.READ)
            count = sd.select("FP_line").info()[2]
            if count == 0:
                sd.end()
                continue
            columns = [sd.select(name).get().tolist() for name in (
                "FP_latitude", "FP_longitude", "FP_T21", "FP_sample", "FP_confidence",
                "FP_power")]
            sd.end()
        except Exception:
            sys.stderr.write('Error reading file "%s".\n' % path)
            continue
        lines = []
        for lat, lon, t21, sample, confidence, power in zip(*columns):
            scan, track = pixel_size(sample)
            lines.append("%.3f,%.3f,%.1f,%.1f,%.1f,%d,%.1f\n"
                         % (lat, lon, t21, scan, track, confidence, power))
        out.write("".join(lines))


main()
