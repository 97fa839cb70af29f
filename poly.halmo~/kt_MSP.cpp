#include "poly.halmo~/kt_MSP.h"

// Dynamic initialisation: runs when the host loads the module.
double kt_MSP::max_sr = static_cast<double>(sys_getsr());
double kt_MSP::max_msr = kt_MSP::max_sr * 0.001;
bool kt_MSP::init = false;
t_object* kt_MSP::m_object = nullptr;
