/*
 * Splits typed pinyin such as "xibuxihuan" at a negation, looks up the part after it, and offers
 * 喜不喜欢 if the dictionary knows the verb but does not list the question itself. init() decides
 * whether any of this runs and which dictionary supplies the readings; before it, translate()
 * returns nothing. translate() finds the splits, lookup() turns them into texts by filtering host
 * results through predicates() and matches_spelling(), and translate() then checks the survivors
 * against the dictionary's answer for the whole input. The same texts and pairs go through the
 * lookups of one call, so the cap and the duplicate check span both negations.
 */
#include "core/logic/ab_question/ab_question.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "core/logic/shuangpin/input_view.h"
#include "core/logic/shuangpin/t9.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

// Split on whitespace into a set, so order carries no meaning. The unit test fixes the number of
// distinct words and their length of two characters, so adding a word means raising that number.
constexpr const char* kPredicateText =
    "安排 安装 保存 保留 报告 报名 帮助 搬家 备份 比较 毕业 表达 表示 播放 补充 参加 测试 查询 查找 撤回 成功 成立 吃饭 出发 出门 处理 传播 创建 打包 打开 打算 打印 达到 达成 答应 担心 到达 登录 登记 删除 导出 导入 得到 调整 调用 掉线 订阅 定位 断开 对齐 读取 发送 发现 发货 发言 发布 放弃 放行 放心 方便 反馈 返回 反对 分析 分享 复制 复习 复核 改变 改进 改善 改正 感觉 感谢 干净 告诉 更换 更新 工作 沟通 购买 关闭 关机 关注 观察 管理 过来 过去 验证 验收 合并 合适 合作 好看 好听 好吃 好用 恢复 回来 回去 回答 回应 活动 获取 检查 检测 解决 解除 接受 接收 接触 接入 介绍 解释 结束 结婚 结算 记录 记得 建设 建立 建议 见过 见面 健康 简单 减少 坚持 讲清 交付 交换 校对 矫正 叫醒 继续 计划 计算 进步 进来 进去 进行 决定 开启 开始 开发 开通 开心 看见 看到 考虑 考试 控制 困难 开会 快速 理解 连接 联系 领取 留下 浏览 满意 明白 明确 免费 美化 弥补 能用 挪动 拍照 判断 批准 匹配 平衡 评价 启动 签字 签署 清除 清理 清楚 确定 确认 请求 取消 区分 取出 取得 去过 热闹 认真 认识 认同 容易 融合 审核 审批 上报 上班 上课 上传 设置 申请 生效 生成 失败 失效 使用 实现 适合 收到 收集 收拾 熟悉 说明 睡觉 输入 输出 送达 搜索 存储 随意 提出 提交 提供 提高 提醒 添加 填写 通知 通过 同意 同步 讨论 退出 退回 完成 完善 忘记 维护 问好 稳定 喜欢 洗澡 下载 下班 下课 选中 选择 显示 相信 相同 想到 想起 想念 写入 写完 修改 修复 休息 学会 学习 需要 允许 询问 压缩 延迟 严重 演示 邀请 要求 移动 移除 应用 影响 优化 预约 预测 阅读 运行 赞成 粘贴 咨询 支持 执行 知道 指出 指定 指导 制作 制定 重要 重启 重试 重置 注册 注意 准备 准时 转发 转交 转换 转移 组织 做完";

struct Negation {
  const char* spelling;
  const char* text;
};
// 没 is tried before 不, so its texts take the shared slots first.
constexpr Negation kNegations[] = {{"mei", "没"}, {"bu", "不"}};

constexpr size_t kMaxTexts = 2;

}  // namespace

const std::unordered_set<std::string>& AbQuestion::predicates() {
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> s;
    std::istringstream in(kPredicateText);
    std::string w;
    while (in >> w) s.insert(w);
    return s;
  }();
  return set;
}

void AbQuestion::init() {
  const ConfigReader& cfg = host_.config();
  const std::string schema = host_.schema_id();
  if (auto e = cfg.get_bool("ab_question/enabled")) {
    enabled_ = *e;
  } else {
    enabled_ = schema == "rime_ice" || schema == "zavo" || schema == "luna_pinyin";
  }
  negated_word_ = cfg.get_bool("ab_question/negated_word").value_or(false);
  const std::optional<std::string> dict = cfg.get_string("translator/dictionary");
  // Either feature alone is enough to activate, but a dictionary is required because the
  // characters' readings come from it.
  active_ = dict && (enabled_ || negated_word_) &&
            shuangpin::active_scheme(schema, cfg).empty() && !t9::active(cfg);
  dictionary_ = active_ ? *dict : std::string();
}

std::vector<Cand> AbQuestion::translate(const std::string& input, size_t start, size_t end) {
  std::vector<Cand> out;
  if (!active_ || input.size() > 30 || !is_lower_alpha(input)) return out;
  std::vector<std::string> texts;
  // The flag stays true until the dictionary's own candidates turn out to contain the text.
  std::vector<std::pair<std::string, bool>> pairs;
  for (const Negation& n : kNegations) {
    const std::string s = n.spelling;
    if (enabled_) {
      // Starting at 1 keeps the part before the negation non-empty, and 6 is the length of the
      // longest pinyin syllables, such as "zhuang". In "xibuxihuan" the match at 2 gives a = "xi"
      // and b = "xihuan".
      size_t h = input.find(s, 1);
      while (h != std::string::npos && h <= 6) {
        const std::string a = input.substr(0, h);
        const std::string b = input.substr(h + s.size());
        if (a.size() < b.size() && b.compare(0, a.size(), a) == 0) lookup(b, a, n.text, texts, pairs);
        if (texts.size() >= kMaxTexts) break;
        h = input.find(s, h + 1);
      }
    }
    if (texts.size() >= kMaxTexts) break;
    if (negated_word_ && input.size() > s.size() && input.compare(0, s.size(), s) == 0) {
      lookup(input.substr(s.size()), std::nullopt, n.text, texts, pairs);
      if (texts.size() >= kMaxTexts) break;
    }
  }
  if (texts.empty()) return out;

  bool ran = false;
  // Queried only once there is something to offer. A result's end counts from the start of the
  // string passed in, so it is compared with input.size(), not with the caller's end.
  const std::vector<Cand> whole = host_.query(input, QuerySegment::whole, 11, ran);
  if (!ran || whole.empty() || whole.front().end != input.size()) return out;
  const double q = whole.front().quality;
  for (size_t i = 0; i < whole.size() && i < 10 && whole[i].end == input.size(); ++i)
    for (auto& p : pairs)
      if (p.first == whole[i].text) p.second = false;
  for (const std::string& t : texts) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == t; });
    if (it == pairs.end() || !it->second) continue;
    Cand c;
    c.text = t;
    c.type = "ab_question";
    c.start = start;
    c.end = end;
    // A best quality of 2.0 gives 1.999999. Two texts share this value, so only their order in the
    // list separates them.
    c.quality = q - 0.000001;
    c.index = -1;
    out.push_back(std::move(c));
  }
  return out;
}

void AbQuestion::lookup(const std::string& code, const std::optional<std::string>& first_syllable,
                        const std::string& negation, std::vector<std::string>& texts,
                        std::vector<std::pair<std::string, bool>>& pairs) {
  bool ran = false;
  const std::vector<Cand> cands = host_.query(code, QuerySegment::whole, 33, ran);
  if (!ran) return;
  for (size_t i = 0; i < cands.size() && i < 32; ++i) {
    const Cand& c = cands[i];
    // The first candidate that stops short of the code ends the walk, even if a full match were
    // listed later.
    if (c.end < code.size()) break;
    if (c.end != code.size() || (c.type != "phrase" && c.type != "user_phrase")) continue;
    if (!predicates().count(c.text) || !matches_spelling(c.text, code, first_syllable)) continue;
    std::string text;
    if (first_syllable) {
      const std::vector<std::string> chars = utf8_chars(c.text);
      if (chars.empty()) continue;
      text = chars.front() + negation + c.text;
    } else {
      text = negation + c.text;
    }
    if (std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == text; }))
      continue;
    texts.push_back(text);
    pairs.emplace_back(text, true);
    if (texts.size() >= kMaxTexts) return;
  }
}

// Tracks which offsets in code can be reached after each character, so characters with several
// readings need no backtracking. For 喜欢 and "xihuan" the offsets go from {0} to {2} with "xi" and
// to {6} with "huan"; reaching code.size() means success.
bool AbQuestion::matches_spelling(const std::string& word, const std::string& code,
                                  const std::optional<std::string>& first_syllable) {
  std::vector<uint32_t> cps;
  if (!utf8_decode(word, cps) || cps.empty()) return false;
  std::vector<size_t> positions{0};
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] < 0x4E00 || cps[i] > 0x9FFF) return false;
    const std::string readings =
        host_.reverse_lookup(dictionary_, utf8_char(cps[i])).value_or(std::string());
    std::vector<size_t> next;
    size_t p = 0;
    while (p < readings.size()) {
      while (p < readings.size() && (readings[p] < 'a' || readings[p] > 'z')) ++p;
      size_t q = p;
      while (q < readings.size() && readings[q] >= 'a' && readings[q] <= 'z') ++q;
      if (q > p) {
        const std::string_view r(readings.data() + p, q - p);
        if (!(i == 0 && first_syllable && r != *first_syllable)) {
          for (size_t o : positions)
            if (code.compare(o, r.size(), r) == 0 && o + r.size() <= code.size() &&
                std::find(next.begin(), next.end(), o + r.size()) == next.end())
              next.push_back(o + r.size());
        }
      }
      p = q;
    }
    if (next.empty()) return false;
    positions = std::move(next);
  }
  if (first_syllable && cps.size() == 1) return false;
  return std::find(positions.begin(), positions.end(), code.size()) != positions.end();
}

}  // namespace zavo::logic
