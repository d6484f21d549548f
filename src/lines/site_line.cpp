/*
 * Turns a stored site into a line job's settings, mapping its flags and optional access digit to
 * the codes LineParameters holds.
 */
#include "lines/site_line.h"

#include "serial/com_port.h"

namespace kvarol::lines {

SiteLine SiteLineOf(const records::Site& s) {
  SiteLine out;
  out.kind = s.kind;
  out.port = s.port;
  out.comNumber = ParseComName(s.port);
  out.modem = s.modem;
  LineParameters& p = out.line;
  p.lineType = s.leased ? 1 : 0;
  // The sites' check keeps a stored digit within 0..10.
  p.accessMode = s.access.value_or(10);
  // Mode 9 gives the character '9'; mode 10 gives '\0', no digit.
  p.accessDigit = p.accessMode < 10 ? char('0' + p.accessMode) : '\0';
  p.trunkCall = s.trunk ? 1 : 0;
  p.cityCode = s.city;
  p.phoneNumber = s.phone;
  p.toneDialing = !s.pulse;
  return out;
}

}  // namespace kvarol::lines
