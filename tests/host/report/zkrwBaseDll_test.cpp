/*
 * Tests the base class of report classes and its class references, objects that stand for a class,
 * create instances of it for a given report and know their parent class. A small derived class
 * serves as the example. Instances are created through its reference and through the base's, and
 * the inheritance questions are answered by following the parent links.
 */
#include "host/report/zkrwBaseDll.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zk {
namespace {

class TMyReport : public TzkrwBaseDll {
 public:
  using TzkrwBaseDll::TzkrwBaseDll;
  std::string Versao() override { return "[versao: 9]"; }
};

const TzkrwBaseDllClass& MyClass() {
  return TzkClassOf<TMyReport>::Instance("TMyReport");
}

TEST(ReportBaseClass, ClassReferenceMakesInstancesOfItsClass) {
  TzkReportDefinition def;
  def.Params = {{"pTipo", "", "Sai", {}}};
  TzkrwReport report(def);
  // The counter is shared by the whole process, so the checks compare with its starting value
  // instead of zero.
  const int before = TzkrwBaseDll::LiveInstances();
  {
    // The inner block destroys both instances at its end, which must bring the counter back to
    // `before`.
    std::unique_ptr<TzkrwBaseDll> instance = MyClass().Create(report);
    EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before + 1);
    ASSERT_NE(dynamic_cast<TMyReport*>(instance.get()), nullptr);
    EXPECT_EQ(instance->Versao(), "[versao: 9]");
    EXPECT_EQ(&instance->Report(), &report);
    EXPECT_EQ(&instance->MainDataSet(), &report.MainDataSet());
    EXPECT_EQ(instance->RepParam("pTipo"), "Sai");
    EXPECT_EQ(instance->RepParam("pNada"), "");
    EXPECT_EQ(TzkObject::FromHandle(instance->Handle()), instance.get());

    std::unique_ptr<TzkrwBaseDll> base = TzkrwBaseDllClass::Base().Create(report);
    EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before + 2);
    EXPECT_EQ(dynamic_cast<TMyReport*>(base.get()), nullptr);
    // The defaults of the base class do nothing and answer nothing.
    EXPECT_EQ(base->Versao(), "");
    EXPECT_EQ(base->RepInterno(), nullptr);
  }
  EXPECT_EQ(TzkrwBaseDll::LiveInstances(), before);
}

TEST(ReportBaseClass, InheritanceFollowsTheParentChain) {
  const TzkrwBaseDllClass& base = TzkrwBaseDllClass::Base();
  const TzkrwBaseDllClass& other = TzkClassOf<TMyReport>::Instance("TMyReport");
  EXPECT_EQ(&other, &MyClass()) << "one class reference per class";
  EXPECT_EQ(std::string_view(base.ClassName()), "TzkrwBaseDll");
  EXPECT_EQ(std::string_view(MyClass().ClassName()), "TMyReport");
  EXPECT_EQ(base.ClassParent(), nullptr);
  EXPECT_EQ(MyClass().ClassParent(), &base);

  EXPECT_TRUE(MyClass().InheritsFrom(base));
  // A class counts as inheriting from itself, but a parent does not inherit from its child.
  EXPECT_TRUE(MyClass().InheritsFrom(MyClass()));
  EXPECT_TRUE(base.InheritsFrom(base));
  EXPECT_FALSE(base.InheritsFrom(MyClass()));
}

}  // namespace
}  // namespace zk
