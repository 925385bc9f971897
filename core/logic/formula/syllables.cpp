// The accepted pinyin syllables, built once per process on first use.
#include <sstream>

#include "core/logic/formula/compile.h"

namespace zavo::logic {

namespace {

// Adjacent literals are joined without a gap, so each line but the last must end in a space;
// without it "can" and "cang" would become one entry. The ü of lü and nü is written v.
constexpr const char* kSyllables =
    "a ai an ang ao ba bai ban bang bao bei ben beng bi bian biao bie bin bing bo bu ca cai can "
    "cang cao ce cei cen ceng cha chai chan chang chao che chen cheng chi chong chou chu chua "
    "chuai chuan chuang chui chun chuo ci cong cou cu cuan cui cun cuo da dai dan dang dao de dei "
    "den deng di dia dian diao die ding diu dong dou du duan dui dun duo e ei en eng er fa fan "
    "fang fei fen feng fiao fo fou fu ga gai gan gang gao ge gei gen geng gong gou gu gua guai "
    "guan guang gui gun guo ha hai han hang hao he hei hen heng hm hng hong hou hu hua huai huan "
    "huang hui hun huo ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun ka kai kan "
    "kang kao ke kei ken keng kong kou ku kua kuai kuan kuang kui kun kuo la lai lan lang lao le "
    "lei leng li lia lian liang liao lie lin ling liu lo long lou lu luan lue lun luo lv lve m ma "
    "mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu n na nai nan nang "
    "nao ne nei nen neng ng ni nian niang niao nie nin ning niu nong nou nu nuan nue nun nuo nv "
    "nve o ou pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu qi qia qian "
    "qiang qiao qie qin qing qiong qiu qu quan que qun ran rang rao re ren reng ri rong rou ru rua "
    "ruan rui run ruo sa sai san sang sao se sei sen seng sha shai shan shang shao she shei shen "
    "sheng shi shou shu shua shuai shuan shuang shui shun shuo si song sou su suan sui sun suo ta "
    "tai tan tang tao te tei teng ti tian tiao tie ting tong tou tu tuan tui tun tuo wa wai wan "
    "wang wei wen weng wo wu xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun ya yan "
    "yang yao ye yi yin ying yo yong you yu yuan yue yun za zai zan zang zao ze zei zen zeng zha "
    "zhai zhan zhang zhao zhe zhei zhen zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun "
    "zhuo zi zong zou zu zuan zui zun zuo";

// Splits the list at its spaces. prefixes takes every leading part of a syllable, the whole one
// included: "zhong" adds z, zh, zho, zhon and zhong. The empty string is in neither set.
struct Tables {
  std::unordered_set<std::string> syllables, prefixes;
  Tables() {
    std::istringstream in(kSyllables);
    for (std::string s; in >> s;) {
      for (size_t n = 1; n <= s.size(); ++n) prefixes.insert(s.substr(0, n));
      // Moved only after the prefixes are cut, since the move leaves s without its text.
      syllables.insert(std::move(s));
    }
  }
};

// A function-local static: concurrent first uses wait for the one build.
const Tables& tables() {
  // Const once built, so threads can read it without a lock.
  static const Tables t;
  return t;
}

}  // namespace

bool is_valid_pinyin_syllable(std::string_view s) {
  // Six is the length of the longest entries, such as "zhuang"; longer text is refused before a
  // string is made for the lookup. A longer syllable added to the list would need this limit
  // raised. Only lower-case letters match.
  if (s.empty() || s.size() > 6) return false;
  return tables().syllables.count(std::string(s)) > 0;
}

// Refers to the shared table itself, so callers can keep the reference instead of copying the set.
const std::unordered_set<std::string>& valid_syllable_prefixes() { return tables().prefixes; }

}  // namespace zavo::logic
