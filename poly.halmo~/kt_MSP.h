// Values that every engine of the process shares. Static members only; never
// instantiated. Written at load and by each compilation of the audio chain,
// read by the kt_halmo constructor; all on the message thread.
#pragma once

#include "host/host.h"

class kt_MSP {
 public:
  kt_MSP() = delete;

  static double max_sr;        // host sample rate, Hz: at load, then at each chain compilation
  static double max_msr;       // samples per millisecond, max_sr * 0.001; read by nothing
  static bool init;            // true once a chain was compiled; read by nothing
  static t_object* m_object;   // sender of the engines' console lines; stays null
};
