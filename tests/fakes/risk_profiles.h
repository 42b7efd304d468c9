#pragma once

#include "risk/risk_profile.h"

namespace cvrisk {

// Ratings in questionnaire order; the total is their sum as the result screen stores it:
// Heredity first, then the others in questionnaire order, in 64 bits, rounded once.
inline RiskProfile profile_of(float age, float heredity, float weight, float smoking,
                              float exercise, float cholesterol, float blood_pressure, float sex) {
  RiskProfile profile;
  profile.ratings = {age, heredity, weight, smoking, exercise, cholesterol, blood_pressure, sex};
  long double total = heredity;
  for (float rating : {age, weight, smoking, exercise, cholesterol, blood_pressure, sex}) {
    total += rating;
  }
  profile.total = static_cast<float>(total);
  return profile;
}

}  // namespace cvrisk
